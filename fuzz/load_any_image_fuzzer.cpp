// For local use only: feeds arbitrary files to the loader. It fuzzes the
// library's readers more than our code, and the library's crashes are not
// ours to mend, so CI does not run it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  char path[] = "/tmp/turnpix-load-fuzz-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) std::abort();
  if (write(file, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(file);
  FIBITMAP* image = load_any_image(path, 0);
  if (image != nullptr) FreeImage_Unload(image);
  unlink(path);
  return 0;
}
