#include "image_support.h"
#include "tiff_reading.h"

namespace {

enum class Admission { admitted, refused, unreadable };

// What the header says, before a byte of pixels is decoded.
Admission read_header(FREE_IMAGE_FORMAT format, const char* path, LoadAdmission& admission) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return Admission::admitted;
  FIBITMAP* header = FreeImage_Load(format, path, FIF_LOAD_NOPIXELS);
  // The reader has said why already; a full load would only say it again.
  if (header == nullptr) return Admission::unreadable;
  const unsigned width = FreeImage_GetWidth(header);
  const unsigned height = FreeImage_GetHeight(header);
  const unsigned bpp = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
  admission.refused = !admission.admit(width, height, bpp, admission.context);
  return admission.refused ? Admission::refused : Admission::admitted;
}

}  // namespace

FIBITMAP* load_any_image(const char* path, int flags, LoadAdmission* admission) {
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
  if (admission != nullptr && admission->admit != nullptr &&
      read_header(format, path, *admission) != Admission::admitted) {
    return nullptr;
  }
  FIBITMAP* image = FreeImage_Load(format, path, flags);
  if (image != nullptr && format == FIF_TIFF && (flags & FIF_LOAD_NOPIXELS) == 0) {
    return read_tiff_as_meant(path, image);
  }
  return image;
}
