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

// What each of FreeImage 3.18's readers makes of a file cut short, and so
// how it is told here:
// - BMP, the PNM formats, uncompressed TGA, WBMP, HDR and OpenEXR decode it
//   as whole, without a word, the rest of the picture black; PNG, GIF, TIFF,
//   PFM and XPM fail on it. None of them reads past the end of a whole file,
//   so a read past the end is the sign: of a cut file passed off as whole for
//   the first, of why the load failed for the others.
// - JPEG decodes it with libjpeg's warning "Premature end of JPEG file", and
//   run-length TGA with "Image data corrupted": both read through buffers
//   that ask for more than a whole file holds, so only their words tell.
// - J2K and JP2 (buffered too) and WebP fail on it, and say so in their way.
bool decodes_a_cut_file_as_whole(FREE_IMAGE_FORMAT format, const ImageSource& source) {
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
      return true;
    case FIF_TARGA:
      return !targa_is_run_length(source);
    default:
      return false;
  }
}

// These fail on a cut file; a read past the end then gives the reason. A
// damaged file they still decode is theirs to judge.
bool fails_on_a_cut_file(FREE_IMAGE_FORMAT format) {
  return format == FIF_PNG || format == FIF_GIF || format == FIF_TIFF || format == FIF_PFM ||
         format == FIF_XPM;
}

// Whether the reader that just read `format` from `source`, and `loaded` an
// image or not, was given a file that ends before the image data it describes.
bool ends_before_its_data(FREE_IMAGE_FORMAT format, const ImageSource& source, bool loaded) {
  if (decodes_a_cut_file_as_whole(format, source)) return source.read_past_end;
  if (fails_on_a_cut_file(format)) return !loaded && source.read_past_end;
  if (!loaded) return false;
  if (format == FIF_TARGA) return library_said("Image data corrupted");
  if (format == FIF_JPEG) return library_said("Premature end of JPEG file");
  return false;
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
  source.read_past_end = false;
  if (admission != nullptr && admission->admit != nullptr) {
    const Admission admitted = read_header(format, source, *admission);
    if (admitted == Admission::unreadable) {
      source.ends_early = ends_before_its_data(format, source, false);
    }
    if (admitted != Admission::admitted) return nullptr;
  }
  forget_library_messages();
  source.read_past_end = false;
  FIBITMAP* image = load_from_start(format, source, flags);
  if ((flags & FIF_LOAD_NOPIXELS) == 0 && ends_before_its_data(format, source, image != nullptr)) {
    if (image != nullptr) FreeImage_Unload(image);
    source.ends_early = true;
    return nullptr;
  }
  if (image != nullptr && format == FIF_TIFF && (flags & FIF_LOAD_NOPIXELS) == 0) {
    return read_tiff_as_meant(source, image);
  }
  return image;
}
