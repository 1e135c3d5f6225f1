// The floor under turnpix's own cost: the library calls of one run, timed one
// by one in a single process, with the same loader and rotation calls as the
// tool. What the whole process takes beyond their sum is the tool's overhead.
//
//   floor INPUT ANGLE FUNCTION
//
// Prints one line: load, rotate and save seconds, the peak resident memory in
// KiB, and the bytes of the source and the rotated image. Saves rotated.tif in
// the working directory, as the tool does, and syncs it and then the directory
// as the tool does before it ends: the save's seconds include both syncs, so
// that the floor does all the tool's work but its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "image_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// fsync of `path` (a file, or a directory), as turnpix syncs its result and
// the directory that holds it.
bool sync_path(const char* path, int flags) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | flags);
  if (descriptor < 0) return false;
  const bool synced = fsync(descriptor) == 0;
  close(descriptor);
  return synced;
}

unsigned long long image_bytes(FIBITMAP* image) {
  return static_cast<unsigned long long>(FreeImage_GetPitch(image)) * FreeImage_GetHeight(image);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fputs("Usage: floor INPUT ANGLE FUNCTION\n", stderr);
    return 2;
  }
  const double angle = std::strtod(argv[2], nullptr);
  const bool classic = std::strtol(argv[3], nullptr, 10) == 1;

  Clock::time_point start = Clock::now();
  const int descriptor = open(argv[1], O_RDONLY | O_CLOEXEC);
  ImageSource input = file_source(descriptor);
  FIBITMAP* source = descriptor < 0 ? nullptr : load_any_image(input, argv[1], 0).image;
  if (descriptor >= 0) close(descriptor);
  const double load = seconds_since(start);
  if (source == nullptr) return 1;

  start = Clock::now();
  FIBITMAP* rotated = nullptr;
  if (classic) {
    rotated = rotate_classic(source, angle);
  } else {
    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    rotated = FreeImage_RotateEx(source, angle, 0.0, 0.0, width * 0.5, height * 0.5, TRUE);
  }
  const double rotate = seconds_since(start);
  if (rotated == nullptr) return 1;

  start = Clock::now();
  const bool saved = FreeImage_Save(FIF_TIFF, rotated, "rotated.tif", 0) != FALSE &&
                     sync_path("rotated.tif", 0) && sync_path(".", O_DIRECTORY);
  const double save = seconds_since(start);

  const unsigned long long source_bytes = image_bytes(source);
  const unsigned long long rotated_bytes = image_bytes(rotated);
  FreeImage_Unload(source);
  FreeImage_Unload(rotated);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %.6f %.6f %ld %llu %llu\n", load, rotate, save, usage.ru_maxrss, source_bytes,
              rotated_bytes);
  return saved ? 0 : 1;
}
