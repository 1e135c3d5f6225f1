#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "image_support.h"
#include "library_words.h"

namespace {

// The fields patches of ours keep from FreeImage, whose absence libtiff
// would report: turnpix says so in its own words.
const char* fields_kept_back[4] = {};

bool names_a_field_kept_back(const std::string& text) {
  return std::any_of(std::begin(fields_kept_back), std::end(fields_kept_back),
                     [&text](const char* field) {
                       return field != nullptr && text.find(field) != std::string::npos;
                     });
}

void pass_to_sink(const char* module, const char* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length < 0) return;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));

  if (is_libtiff_noise(module, text.c_str())) return;
  if (names_a_field_kept_back(text)) return;
  // As libtiff's own handlers would print it, less their closing full stop.
  const std::string message = module != nullptr ? std::string(module) + ": " + text : text;
  print_library_message(FIF_TIFF, message.c_str());
}

}  // namespace

// FreeImage asks libtiff about every metadata tag it knows, and libtiff
// reports each one it has no definition of; reading a directory, it reports
// each tag there it has no definition of, and reads it all the same. Noise
// on every TIFF, not news, and no fault of the file.
bool is_libtiff_noise(const char* module, const char* text) {
  if (text == nullptr) return false;
  const bool asked_about_a_tag = module != nullptr &&
                                 std::strcmp(module, "TIFFFieldWithTag") == 0 &&
                                 std::strstr(text, libtiff_unknown_tag.words) != nullptr;
  return asked_about_a_tag || std::strstr(text, libtiff_unknown_field.words) != nullptr;
}

void drop_tiff_messages_naming(const char* field) {
  for (const char*& kept : fields_kept_back) {
    if (kept == nullptr) {
      kept = field;
      return;
    }
  }
}

void route_tiff_messages_to_sink() {
  TIFFSetErrorHandler(pass_to_sink);
  TIFFSetWarningHandler(pass_to_sink);
}
