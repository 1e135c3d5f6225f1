// For local use only: feeds arbitrary bytes to the loader. It fuzzes the
// library's readers more than our code, and the library's crashes are not
// ours to mend, so CI does not run it.
#include <cstddef>
#include <cstdint>

#include "image_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ImageSource input = memory_source(data, size);
  FIBITMAP* image = load_any_image(input, "input", 0).image;
  if (image != nullptr) FreeImage_Unload(image);
  return 0;
}
