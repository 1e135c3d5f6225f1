#include <cstdio>

#include "image_support.h"

void print_library_message(FREE_IMAGE_FORMAT format, const char* message) {
  const char* name = FreeImage_GetFormatFromFIF(format);
  // fputs, not printf: the message is the library's text, and a percent sign
  // in it must print as itself.
  std::fputs("\n*** ", stdout);
  std::fputs(name != nullptr ? name : "(null)", stdout);
  std::fputs(" Format\n", stdout);
  std::fputs(message != nullptr ? message : "(null)", stdout);
  std::fputs(" ***\n", stdout);
}
