#include "image_support.h"

FIBITMAP* load_any_image(const char* path, int flags) {
  // The content decides; the name is only a fallback for formats that carry
  // no recognisable signature.
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
  if (format == FIF_UNKNOWN) {
    format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN) {
      return nullptr;
    }
  }
  if (!FreeImage_FIFSupportsReading(format)) {
    return nullptr;
  }
  return FreeImage_Load(format, path, flags);
}
