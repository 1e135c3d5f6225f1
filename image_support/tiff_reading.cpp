#include "tiff_reading.h"

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metadata.h"

namespace {

// The first directory of a TIFF file, read by libtiff with its handlers
// silenced: it said what it had to say of the file while FreeImage read it.
class QuietTiff {
 public:
  explicit QuietTiff(const char* path)
      : errors_(TIFFSetErrorHandler(nullptr)),
        warnings_(TIFFSetWarningHandler(nullptr)),
        tiff_(TIFFOpen(path, "rm")) {}
  ~QuietTiff() {
    if (tiff_ != nullptr) TIFFClose(tiff_);
    TIFFSetErrorHandler(errors_);
    TIFFSetWarningHandler(warnings_);
  }
  QuietTiff(const QuietTiff&) = delete;
  QuietTiff& operator=(const QuietTiff&) = delete;
  TIFF* get() const { return tiff_; }

 private:
  TIFFErrorHandler errors_;
  TIFFErrorHandler warnings_;
  TIFF* tiff_;
};

std::uint16_t photometric_of(TIFF* tiff) {
  std::uint16_t photometric = 0;
  return TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 ? photometric : 0xFFFF;
}

bool is_grey(std::uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
}

// What the one extra sample of 8-bit grey is: none, the unassociated alpha
// FreeImage drops, or an associated one, which it drops from samples already
// multiplied by it.
enum class GreyAlpha { none, unassociated, associated };

GreyAlpha grey_alpha_of(TIFF* tiff) {
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t count = 0;
  std::uint16_t* extra = nullptr;
  if (!is_grey(photometric_of(tiff)) ||
      TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 || samples != 2 ||
      TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits != 8 ||
      TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) != 1 || count != 1) {
    return GreyAlpha::none;
  }
  switch (extra[0]) {
    case EXTRASAMPLE_UNASSALPHA:
      return GreyAlpha::unassociated;
    case EXTRASAMPLE_ASSOCALPHA:
      return GreyAlpha::associated;
    default:
      return GreyAlpha::none;
  }
}

// One row of grey with alpha, counted from the top as stored, into 32-bit
// RGBA: grey into red, green and blue, alpha into alpha. `samples` holds both
// samples of each pixel in turn, or, with `plane` 0 (grey) or 1 (alpha), that
// one sample alone.
void put_row(FIBITMAP* rgba, unsigned y, const BYTE* samples, int plane, bool min_is_white) {
  const unsigned width = FreeImage_GetWidth(rgba);
  BYTE* pixel = FreeImage_GetScanLine(rgba, static_cast<int>(FreeImage_GetHeight(rgba) - 1 - y));
  const unsigned step = plane < 0 ? 2 : 1;
  for (unsigned x = 0; x < width; ++x, pixel += 4, samples += step) {
    if (plane != 1) {
      const BYTE grey = min_is_white ? static_cast<BYTE>(255 - samples[0]) : samples[0];
      pixel[FI_RGBA_RED] = grey;
      pixel[FI_RGBA_GREEN] = grey;
      pixel[FI_RGBA_BLUE] = grey;
    }
    if (plane != 0) pixel[FI_RGBA_ALPHA] = samples[plane < 0 ? 1 : 0];
  }
}

// The samples again, decoded by libtiff, as 32-bit RGBA with rows as stored:
// the orientation tag is carried to the result, not applied, as for every
// other TIFF. Takes `freeimage_read`'s metadata.
FIBITMAP* read_grey_with_alpha(TIFF* tiff, FIBITMAP* freeimage_read) {
  const unsigned width = FreeImage_GetWidth(freeimage_read);
  const unsigned height = FreeImage_GetHeight(freeimage_read);
  std::uint32_t tiff_width = 0;
  std::uint32_t tiff_height = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const bool separate = planar == PLANARCONFIG_SEPARATE;
  // FreeImage reads no tiled grey with alpha in the first place.
  if (TIFFIsTiled(tiff) != 0 || TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &tiff_width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &tiff_height) != 1 || tiff_width != width ||
      tiff_height != height ||
      TIFFScanlineSize(tiff) < static_cast<tmsize_t>(width) * (separate ? 1 : 2)) {
    return nullptr;
  }
  FIBITMAP* rgba = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32);
  if (rgba == nullptr) return nullptr;
  const bool min_is_white = photometric_of(tiff) == PHOTOMETRIC_MINISWHITE;
  std::vector<BYTE> line(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  for (int plane = 0; plane < (separate ? 2 : 1); ++plane) {
    for (unsigned y = 0; y < height; ++y) {
      if (TIFFReadScanline(tiff, line.data(), y, static_cast<std::uint16_t>(plane)) < 0) {
        FreeImage_Unload(rgba);
        return nullptr;
      }
      put_row(rgba, y, line.data(), separate ? plane : -1, min_is_white);
    }
  }
  carry_metadata(freeimage_read, rgba);
  return rgba;
}

void invert_levels(FIBITMAP* image) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  for (unsigned y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) line[x] = static_cast<WORD>(0xFFFF - line[x]);
  }
}

}  // namespace

FIBITMAP* read_tiff_as_meant(const char* path, FIBITMAP* image) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  const bool eight_bits = type == FIT_BITMAP && FreeImage_GetBPP(image) == 8;
  if (!eight_bits && type != FIT_UINT16 && type != FIT_FLOAT) return image;
  const QuietTiff tiff(path);
  if (tiff.get() == nullptr) return image;

  FIBITMAP* meant = image;
  if (eight_bits) {
    // FreeImage keeps one alpha for each grey level. Grey already multiplied
    // by its alpha is refused rather than divided back, which loses levels.
    switch (grey_alpha_of(tiff.get())) {
      case GreyAlpha::none:
        break;
      case GreyAlpha::unassociated:
        meant = read_grey_with_alpha(tiff.get(), image);
        break;
      case GreyAlpha::associated:
        meant = nullptr;
        break;
    }
  } else if (photometric_of(tiff.get()) == PHOTOMETRIC_MINISWHITE) {
    // FreeImage keeps the samples and calls them min-is-black. 16-bit ones
    // are turned into the levels they mean; float ones have no white level
    // to be turned by.
    if (type == FIT_UINT16) {
      invert_levels(image);
    } else {
      meant = nullptr;
    }
  }
  if (meant != image) FreeImage_Unload(image);
  return meant;
}
