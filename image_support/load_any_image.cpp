#include "claim_fit.h"
#include "image_support.h"
#include "tiff_reading.h"

namespace {

enum class Admission { admitted, refused, unreadable };

// A TGA's image type, its header's third byte: 9, 10 and 11 are run-length.
bool targa_is_run_length(const ImageSource& source) {
  ImageSource header = source;
  unsigned char type = 0;
  if (seek_image_source(header, 2, SEEK_SET) != 2 || read_image_source(header, &type, 1) != 1) {
    return false;
  }
  return type >= 9 && type <= 11;
}

// Every read starts from the input's first byte.
FIBITMAP* load_from_start(FREE_IMAGE_FORMAT format, ImageSource& source, int flags) {
  if (seek_image_source(source, 0, SEEK_SET) != 0) return nullptr;
  FreeImageIO io = image_source_io();
  return FreeImage_LoadFromHandle(format, &io, &source, flags);
}

// What the header says, before a byte of pixels is decoded. What the reader
// reports of it is said once: the full read says it again.
bool read_claim(FREE_IMAGE_FORMAT format, ImageSource& source, Claim& claim, bool& unreadable) {
  if (!FreeImage_FIFSupportsNoPixels(format)) return read_claim_ourselves(format, source, claim);
  hold_library_messages();
  FIBITMAP* header = load_from_start(format, source, FIF_LOAD_NOPIXELS);
  if (header == nullptr) {
    release_library_messages(true);
    unreadable = true;
    return false;
  }
  claim.width = FreeImage_GetWidth(header);
  claim.height = FreeImage_GetHeight(header);
  claim.bpp = FreeImage_GetBPP(header);
  FreeImage_Unload(header);
  return true;
}

Admission read_header(FREE_IMAGE_FORMAT format, ImageSource& source, LoadAdmission& admission) {
  Claim claim;
  bool unreadable = false;
  if (!read_claim(format, source, claim, unreadable)) {
    return unreadable ? Admission::unreadable : Admission::admitted;
  }
  admission.width = claim.width;
  admission.height = claim.height;
  admission.bpp = claim.bpp;
  const long long size = image_source_size(source);
  admission.too_small =
      size >= 0 && least_bytes_for(format, source, claim) > static_cast<std::uint64_t>(size);
  admission.holds = size < 0 ? 0 : static_cast<unsigned long long>(size);
  admission.refused = admission.too_small ||
                      !admission.admit(claim.width, claim.height, claim.bpp, admission.context);
  release_library_messages(admission.refused);
  return admission.refused ? Admission::refused : Admission::admitted;
}

// Whether the reader that just loaded `format` from `source` was given a file
// that ends before the image data it describes. What each of FreeImage
// 3.18's readers makes of a cut file, and so how it is told here:
// - PNG, GIF, TIFF, J2K, JP2, WebP, PFM and XPM fail to load a cut file;
// - BMP, the PNM formats, uncompressed TGA, WBMP, HDR and OpenEXR load it
//   whole, without a word, the rest of the picture black; none of them reads
//   past the end of a whole file, so a read past the end is the sign;
// - JPEG loads it with libjpeg's warning "Premature end of JPEG file", and
//   run-length TGA with "Image data corrupted": both read through buffers
//   that ask for more than a whole file holds, so only their words tell.
bool ends_before_its_data(FREE_IMAGE_FORMAT format, const ImageSource& source) {
  switch (format) {
    case FIF_BMP:
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
    case FIF_WBMP:
    case FIF_HDR:
    case FIF_EXR:
      return source.read_past_end;
    case FIF_TARGA:
      return library_said("Image data corrupted") ||
             (source.read_past_end && !targa_is_run_length(source));
    case FIF_JPEG:
      return library_said("Premature end of JPEG file");
    default:
      return false;
  }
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
  forget_library_messages();
  source.read_past_end = false;
  FIBITMAP* image = load_from_start(format, source, flags);
  if (image != nullptr && (flags & FIF_LOAD_NOPIXELS) == 0 &&
      ends_before_its_data(format, source)) {
    FreeImage_Unload(image);
    source.ends_early = true;
    return nullptr;
  }
  if (image != nullptr && format == FIF_TIFF && (flags & FIF_LOAD_NOPIXELS) == 0) {
    return read_tiff_as_meant(source, image);
  }
  return image;
}
