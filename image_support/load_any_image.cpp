#include <tiffio.h>

#include <cstdint>

#include "image_support.h"

namespace {

// Whether the first directory of the TIFF file at `path` says min-is-white.
bool is_min_is_white_tiff(const char* path) {
  // libtiff has said what it had to say of this file during the load.
  const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
  TIFF* tiff = TIFFOpen(path, "rm");
  std::uint16_t photometric = 0;
  const bool white = tiff != nullptr &&
                     TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                     photometric == PHOTOMETRIC_MINISWHITE;
  if (tiff != nullptr) TIFFClose(tiff);
  TIFFSetErrorHandler(errors);
  TIFFSetWarningHandler(warnings);
  return white;
}

// FreeImage keeps the samples of a min-is-white TIFF of 16-bit or float grey
// as they are but calls the image min-is-black, which shows it inverted.
// 16-bit samples are turned here into the levels they mean; float samples
// have no white level to be turned by, and false says the image cannot be
// read as it means.
bool read_min_is_white_as_min_is_black(const char* path, FIBITMAP* image) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  if ((type != FIT_UINT16 && type != FIT_FLOAT) || !is_min_is_white_tiff(path)) return true;
  if (type == FIT_FLOAT) return false;
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  for (unsigned y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) line[x] = static_cast<WORD>(0xFFFF - line[x]);
  }
  return true;
}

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
  if (image != nullptr && format == FIF_TIFF && (flags & FIF_LOAD_NOPIXELS) == 0 &&
      !read_min_is_white_as_min_is_black(path, image)) {
    FreeImage_Unload(image);
    return nullptr;
  }
  return image;
}
