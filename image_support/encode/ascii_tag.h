// A text tag of a metadata model, as the library holds it.
#ifndef TURNPIX_ASCII_TAG_H
#define TURNPIX_ASCII_TAG_H

#include <FreeImage.h>

#include <cstring>
#include <string>

// The text of `key` in `model`, up to its first NUL or its length; empty
// where there is none, or it is not text.
inline std::string ascii_tag(FIBITMAP* image, FREE_IMAGE_MDMODEL model, const char* key) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(model, image, key, &tag) || FreeImage_GetTagType(tag) != FIDT_ASCII ||
      FreeImage_GetTagValue(tag) == nullptr) {
    return {};
  }
  const char* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
  return {value, strnlen(value, FreeImage_GetTagLength(tag))};
}

#endif
