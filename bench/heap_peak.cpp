// Measures what a run's worker holds at its peak: the input is loaded,
// rotated and saved by the worker's own code, in this process, with the
// heap counted by the same allocator that holds a worker to its budget (the
// budget itself lifted). Prints the peak beside what the model says, and
// the processor time taken.
//
//   heap_peak FILE ANGLE FUNCTION [MASK]
//   heap_peak --make KIND WIDTH HEIGHT FILE   (KIND: grey8 palette8 rgb24
//     rgba32 grey16 rgb48 rgba64 greyf rgbf rgbaf rgb565, palette8t (8-bit
//     palette with transparency), palette4, mono1; the format FILE's name
//     says, a JPEG progressive and 4:4:4)
#include <FreeImage.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gdal_tags.h"
#include "heap_budget.h"
#include "image_support.h"
#include "memory_bound.h"
#include "rotation_plan.h"
#include "rotation_request.h"
#include "rotation_run.h"
#include "supervisor.h"

namespace {

double processor_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A palette image with an alpha of its own for each index.
FIBITMAP* with_transparency(FIBITMAP* palette) {
  if (palette == nullptr) return nullptr;
  BYTE alpha[256];
  for (int i = 0; i < 256; ++i) alpha[i] = static_cast<BYTE>(255 - i);
  FreeImage_SetTransparencyTable(palette, alpha, 256);
  return palette;
}

// A picture with some detail in every channel, of the kind asked for.
FIBITMAP* make_image(const std::string& kind, int width, int height) {
  FIBITMAP* rgb = FreeImage_Allocate(width, height, 24);
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(rgb, y);
    for (int x = 0; x < width; ++x) {
      row[3 * x + 0] = static_cast<BYTE>((x * 7 + y * 3) & 255);
      row[3 * x + 1] = static_cast<BYTE>((x ^ y) & 255);
      row[3 * x + 2] = static_cast<BYTE>((x * y / 97) & 255);
    }
  }
  FIBITMAP* made = nullptr;
  if (kind == "grey8") made = FreeImage_ConvertToGreyscale(rgb);
  if (kind == "palette8") made = FreeImage_ColorQuantize(rgb, FIQ_WUQUANT);
  if (kind == "rgb24") made = FreeImage_Clone(rgb);
  if (kind == "rgba32") made = FreeImage_ConvertTo32Bits(rgb);
  if (kind == "grey16") made = FreeImage_ConvertToType(rgb, FIT_UINT16);
  if (kind == "rgb48") made = FreeImage_ConvertToType(rgb, FIT_RGB16);
  if (kind == "rgba64") made = FreeImage_ConvertToType(rgb, FIT_RGBA16);
  if (kind == "greyf") made = FreeImage_ConvertToType(rgb, FIT_FLOAT);
  if (kind == "rgbf") made = FreeImage_ConvertToType(rgb, FIT_RGBF);
  if (kind == "rgbaf") made = FreeImage_ConvertToType(rgb, FIT_RGBAF);
  if (kind == "rgb565") made = FreeImage_ConvertTo16Bits565(rgb);
  if (kind == "palette8t") made = with_transparency(FreeImage_ColorQuantize(rgb, FIQ_WUQUANT));
  if (kind == "palette4") made = FreeImage_ConvertTo4Bits(rgb);
  if (kind == "mono1") made = FreeImage_Threshold(rgb, 128);
  FreeImage_Unload(rgb);
  return made;
}

int make(const std::string& kind, int width, int height, const char* path) {
  FIBITMAP* image = make_image(kind, width, height);
  if (image == nullptr) {
    std::fprintf(stderr, "heap_peak: no kind %s\n", kind.c_str());
    return 2;
  }
  // The format the file's name says; progressive for a JPEG.
  const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
  const int flags =
      format == FIF_JPEG ? JPEG_PROGRESSIVE | JPEG_QUALITYGOOD | JPEG_SUBSAMPLING_444 : 0;
  const bool saved = FreeImage_Save(format, image, path, flags) != FALSE;
  FreeImage_Unload(image);
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 6 && std::strcmp(argv[1], "--make") == 0) {
    return make(argv[2], static_cast<int>(std::strtol(argv[3], nullptr, 10)),
                static_cast<int>(std::strtol(argv[4], nullptr, 10)), argv[5]);
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: heap_peak FILE ANGLE FUNCTION [MASK]\n");
    return 2;
  }
  FreeImage_SetOutputMessage(print_library_message);
  route_tiff_messages_to_sink();
  define_gdal_tags();
  RotationRequest request{};
  request.input_path = argv[1];
  request.angle = static_cast<std::int32_t>(std::strtol(argv[2], nullptr, 10));
  request.classic = std::strcmp(argv[3], "1") == 0;
  request.use_mask = argc < 5 || std::strcmp(argv[4], "0") != 0;
  WorkerFiles files;
  files.input_descriptor = open(argv[1], O_RDONLY | O_CLOEXEC);
  char output[] = "/tmp/heap_peak.XXXXXX";
  files.output_descriptor = mkstemp(output);
  files.output_temporary_path = output;
  files.bytes_available = UINT64_MAX;
  files.budget_scale = 1e9;  // the budget lifted, to see the whole peak
  if (files.input_descriptor < 0 || files.output_descriptor < 0) return 1;
  const std::uint64_t before = heap_held();
  forget_heap_peak();
  const double start = processor_seconds();
  const int status = rotate_in_worker(files, &request);
  const double seconds = processor_seconds() - start;
  unlink(output);
  const std::uint64_t peak = heap_peak() - before;
  // The model, for the image as the worker's plan takes it.
  FIBITMAP* image = FreeImage_Load(FreeImage_GetFileType(argv[1], 0), argv[1], 0);
  std::uint64_t modelled = 0;
  if (image != nullptr) {
    const RotationPlan plan = plan_rotation(image, request.classic, request.angle);
    const PixelLayout layout{FreeImage_GetWidth(image), FreeImage_GetHeight(image),
                             plan.source_bits,
                             plan.step == RotationStep::rotate_as_is ? 0 : plan.target_bits};
    modelled = bytes_to_rotate_as(layout, request.classic, request.angle);
    FreeImage_Unload(image);
  }
  std::printf(
      "status %d: peak %llu bytes (%.1f MiB), model %llu bytes (%.3fx), %.2f s of "
      "processor time\n",
      status, static_cast<unsigned long long>(peak), static_cast<double>(peak) / 1048576.0,
      static_cast<unsigned long long>(modelled),
      peak != 0 ? static_cast<double>(modelled) / static_cast<double>(peak) : 0.0, seconds);
  return status;
}
