// Preloaded into turnpix by the process tests: records every FreeImage call
// the program makes, with its arguments and result, in the file named by
// TURNPIX_TRACE, and forwards it to the real library. Calls the library makes
// of its own functions are not recorded.
//
// TURNPIX_TRACE_FAIL names calls (separated by commas) that fail here instead
// of reaching the library: rotations and loads return no image, the format
// lookup returns FIF_UNKNOWN and the save returns FALSE.
//
// TURNPIX_TRACE_RAISE, NAME:SIGNAL (a number), raises that signal as the named
// call returns, as a crash or an interrupt inside the library would;
// TURNPIX_TRACE_PAUSE, NAME:SECONDS, sleeps there, as a slow call would;
// TURNPIX_TRACE_SPIN, NAME:SECONDS, keeps a processor busy there for that
// long; TURNPIX_TRACE_ALLOCATE, NAME:MIB, asks for that much memory there.
#include <FreeImage.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace {

thread_local int depth = 0;

// Counts the program's calls into the library; only the outermost is recorded.
struct CallScope {
  CallScope() : outer(depth++ == 0) {}
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  ~CallScope() { --depth; }
  const bool outer;
};

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool told_to_fail(const char* name) {
  const char* fail = std::getenv("TURNPIX_TRACE_FAIL");
  if (fail == nullptr) return false;
  const std::string list = std::string(",") + fail + ",";
  return list.find(std::string(",") + name + ",") != std::string::npos;
}

// The number after "NAME:" in the variable `variable`, or -1.
long told_number(const char* variable, const char* name) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return -1;
  const std::string told(value);
  const std::string prefix = std::string(name) + ":";
  if (told.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::strtol(told.c_str() + prefix.size(), nullptr, 10);
}

// Keeps a processor busy for `seconds` of its time, as a decoder caught in
// a loop would.
void spin(long seconds) {
  timespec used{};
  volatile unsigned long turns = 0;
  do {
    for (int i = 0; i < 1000000; ++i) turns = turns + 1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  } while (used.tv_sec < seconds);
}

void raise_if_told(const char* name) {
  const long pause = told_number("TURNPIX_TRACE_PAUSE", name);
  if (pause > 0) sleep(static_cast<unsigned>(pause));
  const long busy = told_number("TURNPIX_TRACE_SPIN", name);
  if (busy > 0) spin(busy);
  // Memory asked for and touched, as a decoder that takes more than the
  // image it decodes would; freed again where it was had.
  const long mib = told_number("TURNPIX_TRACE_ALLOCATE", name);
  if (mib > 0) {
    const auto bytes = static_cast<std::size_t>(mib) << 20;
    if (void* block = std::malloc(bytes)) {
      std::memset(block, 1, bytes);
      // Seen to be used, or a newer compiler drops the block and its filling
      // altogether (GCC 14 does), and nothing is asked of the allocator.
      asm volatile("" : : "r"(block) : "memory");
      std::free(block);
    }
  }
  const long signal = told_number("TURNPIX_TRACE_RAISE", name);
  if (signal > 0) std::raise(static_cast<int>(signal));
}

// The trace is a shared mapping of the file, made as the tracer loads: it
// outlives the descriptors the program closes and the sandbox it enters, and
// the supervisor and its worker append to it alike. The file starts with the
// count of bytes of text that follow it (see read_trace).
constexpr std::size_t trace_capacity = 1 << 20;

std::atomic<std::uint64_t>* trace_log() {
  static std::atomic<std::uint64_t>* const log = []() -> std::atomic<std::uint64_t>* {
    const char* path = std::getenv("TURNPIX_TRACE");
    if (path == nullptr) return nullptr;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat status {};
    void* mapped = MAP_FAILED;
    if (fstat(fd, &status) == 0 && (status.st_size >= static_cast<off_t>(trace_capacity) ||
                                    ftruncate(fd, static_cast<off_t>(trace_capacity)) == 0)) {
      mapped = mmap(nullptr, trace_capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(mapped);
  }();
  return log;
}
__attribute__((constructor)) void open_trace_log() { trace_log(); }

void record(const std::string& line) {
  std::atomic<std::uint64_t>* log = trace_log();
  if (log == nullptr) return;
  const std::string text = line + "\n";
  const std::uint64_t at = log->fetch_add(text.size());
  // A trace that outgrows the file loses its end, which the test then misses.
  if (at + text.size() > trace_capacity - sizeof *log) return;
  std::memcpy(reinterpret_cast<char*>(log + 1) + at, text.data(), text.size());
}

// Images are named image1, image2, ... in the order the program receives them.
std::map<const FIBITMAP*, std::string>& image_names() {
  static std::map<const FIBITMAP*, std::string> names;
  return names;
}
int images_seen = 0;

std::string name_of(const FIBITMAP* image) {
  if (image == nullptr) return "NULL";
  auto found = image_names().find(image);
  return found != image_names().end() ? found->second : "unknown-image";
}

std::string received(const FIBITMAP* image) {
  if (image == nullptr) return "NULL";
  return image_names()[image] = "image" + std::to_string(++images_seen);
}

// A load of the header alone, named apart so that the images keep their names.
int headers_seen = 0;
std::string received_header(const FIBITMAP* image) {
  if (image == nullptr) return "NULL";
  return image_names()[image] = "header" + std::to_string(++headers_seen);
}

std::string quoted(const char* text) {
  return text == nullptr ? "NULL" : std::string("\"") + text + "\"";
}

std::string decimal(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string number(long long value) { return std::to_string(value); }

}  // namespace

extern "C" {

void FreeImage_SetOutputMessage(FreeImage_OutputMessageFunction sink) {
  CallScope scope;
  real<void (*)(FreeImage_OutputMessageFunction)>("FreeImage_SetOutputMessage")(sink);
  if (scope.outer)
    record(std::string("FreeImage_SetOutputMessage(") + (sink ? "sink" : "NULL") + ")");
}

const char* FreeImage_GetFormatFromFIF(FREE_IMAGE_FORMAT format) {
  CallScope scope;
  const char* name = real<const char* (*)(FREE_IMAGE_FORMAT)>("FreeImage_GetFormatFromFIF")(format);
  if (scope.outer) record("FreeImage_GetFormatFromFIF(" + number(format) + ") = " + quoted(name));
  return name;
}

FREE_IMAGE_FORMAT FreeImage_GetFileTypeFromHandle(FreeImageIO* io, fi_handle handle, int size) {
  CallScope scope;
  const FREE_IMAGE_FORMAT format = real<FREE_IMAGE_FORMAT (*)(FreeImageIO*, fi_handle, int)>(
      "FreeImage_GetFileTypeFromHandle")(io, handle, size);
  if (scope.outer) {
    record(std::string("FreeImage_GetFileTypeFromHandle(") + (io != nullptr ? "io" : "NULL") +
           ", " + (handle != nullptr ? "handle" : "NULL") + ", " + number(size) +
           ") = " + number(format));
  }
  return format;
}

FREE_IMAGE_FORMAT FreeImage_GetFIFFromFilename(const char* path) {
  CallScope scope;
  const FREE_IMAGE_FORMAT format =
      told_to_fail("FreeImage_GetFIFFromFilename")
          ? FIF_UNKNOWN
          : real<FREE_IMAGE_FORMAT (*)(const char*)>("FreeImage_GetFIFFromFilename")(path);
  if (scope.outer) record("FreeImage_GetFIFFromFilename(" + quoted(path) + ") = " + number(format));
  return format;
}

BOOL FreeImage_FIFSupportsReading(FREE_IMAGE_FORMAT format) {
  CallScope scope;
  const BOOL readable = real<BOOL (*)(FREE_IMAGE_FORMAT)>("FreeImage_FIFSupportsReading")(format);
  if (scope.outer)
    record("FreeImage_FIFSupportsReading(" + number(format) + ") = " + number(readable));
  return readable;
}

BOOL FreeImage_FIFSupportsNoPixels(FREE_IMAGE_FORMAT format) {
  CallScope scope;
  const BOOL supported = real<BOOL (*)(FREE_IMAGE_FORMAT)>("FreeImage_FIFSupportsNoPixels")(format);
  if (scope.outer) {
    record("FreeImage_FIFSupportsNoPixels(" + number(format) + ") = " + number(supported));
  }
  return supported;
}

FIBITMAP* FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT format, FreeImageIO* io, fi_handle handle,
                                   int flags) {
  CallScope scope;
  FIBITMAP* image = told_to_fail("FreeImage_LoadFromHandle")
                        ? nullptr
                        : real<FIBITMAP* (*)(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int)>(
                              "FreeImage_LoadFromHandle")(format, io, handle, flags);
  if (scope.outer) {
    record("FreeImage_LoadFromHandle(" + number(format) + ", " + (io != nullptr ? "io" : "NULL") +
           ", " + (handle != nullptr ? "handle" : "NULL") + ", " + number(flags) +
           ") = " + ((flags & FIF_LOAD_NOPIXELS) != 0 ? received_header(image) : received(image)));
  }
  raise_if_told("FreeImage_LoadFromHandle");
  return image;
}

// The three queries that take an image and return a count.
static unsigned traced_query(const char* name, FIBITMAP* image) {
  CallScope scope;
  const unsigned value = real<unsigned (*)(FIBITMAP*)>(name)(image);
  if (scope.outer) record(std::string(name) + "(" + name_of(image) + ") = " + number(value));
  return value;
}

unsigned FreeImage_GetWidth(FIBITMAP* image) { return traced_query("FreeImage_GetWidth", image); }

unsigned FreeImage_GetHeight(FIBITMAP* image) { return traced_query("FreeImage_GetHeight", image); }

unsigned FreeImage_GetBPP(FIBITMAP* image) { return traced_query("FreeImage_GetBPP", image); }

FREE_IMAGE_TYPE FreeImage_GetImageType(FIBITMAP* image) {
  CallScope scope;
  const FREE_IMAGE_TYPE type =
      real<FREE_IMAGE_TYPE (*)(FIBITMAP*)>("FreeImage_GetImageType")(image);
  if (scope.outer) record("FreeImage_GetImageType(" + name_of(image) + ") = " + number(type));
  return type;
}

FIBITMAP* FreeImage_Rotate(FIBITMAP* image, double angle, const void* background) {
  CallScope scope;
  FIBITMAP* rotated = told_to_fail("FreeImage_Rotate")
                          ? nullptr
                          : real<FIBITMAP* (*)(FIBITMAP*, double, const void*)>("FreeImage_Rotate")(
                                image, angle, background);
  if (scope.outer) {
    record("FreeImage_Rotate(" + name_of(image) + ", " + decimal(angle) + ", " +
           (background ? "colour" : "NULL") + ") = " + received(rotated));
  }
  raise_if_told("FreeImage_Rotate");
  return rotated;
}

// FreeImage 3.18 has no FreeImage_RotateClassic; a build against a library
// that has it calls it.
FIBITMAP* FreeImage_RotateClassic(FIBITMAP* image, double angle);

FIBITMAP* FreeImage_RotateClassic(FIBITMAP* image, double angle) {
  CallScope scope;
  FIBITMAP* rotated =
      told_to_fail("FreeImage_RotateClassic")
          ? nullptr
          : real<FIBITMAP* (*)(FIBITMAP*, double)>("FreeImage_RotateClassic")(image, angle);
  if (scope.outer) {
    record("FreeImage_RotateClassic(" + name_of(image) + ", " + decimal(angle) +
           ") = " + received(rotated));
  }
  return rotated;
}

FIBITMAP* FreeImage_RotateEx(FIBITMAP* image, double angle, double x_shift, double y_shift,
                             double x_origin, double y_origin, BOOL use_mask) {
  CallScope scope;
  FIBITMAP* rotated =
      told_to_fail("FreeImage_RotateEx")
          ? nullptr
          : real<FIBITMAP* (*)(FIBITMAP*, double, double, double, double, double, BOOL)>(
                "FreeImage_RotateEx")(image, angle, x_shift, y_shift, x_origin, y_origin, use_mask);
  if (scope.outer) {
    record("FreeImage_RotateEx(" + name_of(image) + ", " + decimal(angle) + ", " +
           decimal(x_shift) + ", " + decimal(y_shift) + ", " + decimal(x_origin) + ", " +
           decimal(y_origin) + ", " + number(use_mask) + ") = " + received(rotated));
    raise_if_told("FreeImage_RotateEx");
  }
  return rotated;
}

BOOL FreeImage_SaveToHandle(FREE_IMAGE_FORMAT format, FIBITMAP* image, FreeImageIO* io,
                            fi_handle handle, int flags) {
  CallScope scope;
  const BOOL saved =
      told_to_fail("FreeImage_SaveToHandle")
          ? FALSE
          : real<BOOL (*)(FREE_IMAGE_FORMAT, FIBITMAP*, FreeImageIO*, fi_handle, int)>(
                "FreeImage_SaveToHandle")(format, image, io, handle, flags);
  if (scope.outer) {
    record("FreeImage_SaveToHandle(" + number(format) + ", " + name_of(image) + ", " +
           (io != nullptr ? "io" : "NULL") + ", " + (handle != nullptr ? "handle" : "NULL") + ", " +
           number(flags) + ") = " + number(saved));
  }
  raise_if_told("FreeImage_SaveToHandle");
  return saved;
}

void FreeImage_Unload(FIBITMAP* image) {
  CallScope scope;
  const std::string name = name_of(image);
  real<void (*)(FIBITMAP*)>("FreeImage_Unload")(image);
  if (scope.outer) {
    record("FreeImage_Unload(" + name + ")");
    image_names().erase(image);
  }
}

}  // extern "C"
