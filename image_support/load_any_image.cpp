#include "image_support.h"
#include "tiff_reading.h"

namespace {

enum class Admission { admitted, refused, unreadable };

// Every read starts from the input's first byte.
FIBITMAP* load_from_start(FREE_IMAGE_FORMAT format, ImageSource& source, int flags) {
  if (seek_image_source(source, 0, SEEK_SET) != 0) return nullptr;
  FreeImageIO io = image_source_io();
  return FreeImage_LoadFromHandle(format, &io, &source, flags);
}

// What the header says, before a byte of pixels is decoded. What the reader
// reports of it is said once: the full read says it again.
Admission read_header(FREE_IMAGE_FORMAT format, ImageSource& source, LoadAdmission& admission) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return Admission::admitted;
  hold_library_messages();
  FIBITMAP* header = load_from_start(format, source, FIF_LOAD_NOPIXELS);
  if (header == nullptr) {
    release_library_messages(true);
    return Admission::unreadable;
  }
  admission.width = FreeImage_GetWidth(header);
  admission.height = FreeImage_GetHeight(header);
  admission.bpp = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
  admission.refused =
      !admission.admit(admission.width, admission.height, admission.bpp, admission.context);
  release_library_messages(admission.refused);
  return admission.refused ? Admission::refused : Admission::admitted;
}

}  // namespace

FIBITMAP* load_any_image(ImageSource& source, const char* name, int flags,
                         LoadAdmission* admission) {
  // The content decides; the name is only a fallback for formats that carry
  // no recognisable signature.
  FreeImageIO io = image_source_io();
  if (seek_image_source(source, 0, SEEK_SET) != 0) return nullptr;
  FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, &source, 0);
  if (format == FIF_UNKNOWN) {
    format = FreeImage_GetFIFFromFilename(name);
    if (format == FIF_UNKNOWN) {
      return nullptr;
    }
  }
  if (!FreeImage_FIFSupportsReading(format)) {
    return nullptr;
  }
  if (admission != nullptr && admission->admit != nullptr &&
      read_header(format, source, *admission) != Admission::admitted) {
    return nullptr;
  }
  FIBITMAP* image = load_from_start(format, source, flags);
  if (image != nullptr && format == FIF_TIFF && (flags & FIF_LOAD_NOPIXELS) == 0) {
    return read_tiff_as_meant(source, image);
  }
  return image;
}
