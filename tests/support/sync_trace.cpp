// Preloaded into turnpix by the save tests: records each fsync, fdatasync,
// syncfs and rename the program makes, in order, one line each, in the file
// named by TURNPIX_SYNC_TRACE: "fsync PATH" (the path the descriptor was
// opened by), "rename FROM TO" (as given).
//
// TURNPIX_SYNC_FAIL, KIND:ERRNO, fails each sync of a descriptor of that kind
// ("file" or "directory", or "filesystem" for syncfs) with that errno
// instead of making it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string& line) {
  const char* trace = std::getenv("TURNPIX_SYNC_TRACE");
  if (trace == nullptr) return;
  const int descriptor = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (descriptor < 0) return;
  const std::string text = line + "\n";
  static_cast<void>(write(descriptor, text.data(), text.size()));
  close(descriptor);
}

std::string path_of(int descriptor) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "?";
}

// The errno to fail this sync with, or 0 to make it.
int told_to_fail(int descriptor, bool whole_file_system) {
  const char* fail = std::getenv("TURNPIX_SYNC_FAIL");
  struct stat status {};
  if (fail == nullptr || fstat(descriptor, &status) != 0) return 0;
  const std::string told(fail);
  const std::string kind = whole_file_system         ? "filesystem:"
                           : S_ISDIR(status.st_mode) ? "directory:"
                                                     : "file:";
  if (told.compare(0, kind.size(), kind) != 0) return 0;
  return static_cast<int>(std::strtol(told.c_str() + kind.size(), nullptr, 10));
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int traced_sync(const char* name, int descriptor) {
  record(std::string(name) + " " + path_of(descriptor));
  if (const int error = told_to_fail(descriptor, std::strcmp(name, "syncfs") == 0)) {
    errno = error;
    return -1;
  }
  return real<int (*)(int)>(name)(descriptor);
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fsync(int descriptor) { return traced_sync("fsync", descriptor); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int fdatasync(int descriptor) { return traced_sync("fdatasync", descriptor); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int syncfs(int descriptor) { return traced_sync("syncfs", descriptor); }

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int rename(const char* from, const char* to) noexcept {
  record(std::string("rename ") + from + " " + to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}
