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

// What the samples beyond a pixel's colour are, as FreeImage reads them. It
// takes one extra sample beside RGB as straight alpha, which is right when it
// is one. Every other extra sample it misreads without a word: associated
// alpha or unspecified data as straight alpha, a second extra sample as more
// colour, alpha beside a palette or grey as one alpha for each level (8-bit
// grey) or as colour (other depths).
enum class ExtraSamples { none, read_right, grey_alpha, misread };

ExtraSamples extra_samples_of(TIFF* tiff) {
  const std::uint16_t photometric = photometric_of(tiff);
  unsigned colour = 0;
  if (is_grey(photometric) || photometric == PHOTOMETRIC_PALETTE) {
    colour = 1;
  } else if (photometric == PHOTOMETRIC_RGB) {
    colour = 3;
  } else {
    return ExtraSamples::none;
  }
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  if (samples <= colour) return ExtraSamples::none;
  if (samples > colour + 1 || TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) != 1 ||
      count != 1 || extra[0] != EXTRASAMPLE_UNASSALPHA) {
    return ExtraSamples::misread;
  }
  if (photometric == PHOTOMETRIC_RGB) return ExtraSamples::read_right;
  return is_grey(photometric) && bits == 8 ? ExtraSamples::grey_alpha : ExtraSamples::misread;
}

// FreeImage reads signed grey or RGB samples as signed only for 16- and
// 32-bit grey; others it takes as unsigned, which shows half the levels as
// their opposites. (LogLuv, whose luminance is signed, it decodes itself.)
bool signed_samples_misread(TIFF* tiff, FIBITMAP* image) {
  const std::uint16_t photometric = photometric_of(tiff);
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t samples = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  if (format != SAMPLEFORMAT_INT || (!is_grey(photometric) && photometric != PHOTOMETRIC_RGB)) {
    return false;
  }
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  return samples != 1 || (type != FIT_INT16 && type != FIT_INT32);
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
  const QuietTiff tiff(path);
  if (tiff.get() == nullptr) return image;
  if (signed_samples_misread(tiff.get(), image)) {
    FreeImage_Unload(image);
    return nullptr;
  }

  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  FIBITMAP* meant = image;
  switch (extra_samples_of(tiff.get())) {
    case ExtraSamples::read_right:
      break;
    case ExtraSamples::grey_alpha:
      meant = type == FIT_BITMAP && FreeImage_GetBPP(image) == 8
                  ? read_grey_with_alpha(tiff.get(), image)
                  : nullptr;
      break;
    case ExtraSamples::misread:
      // Grey already multiplied by its alpha is refused too, rather than
      // divided back, which would lose levels where the alpha is small.
      meant = nullptr;
      break;
    case ExtraSamples::none:
      // FreeImage keeps the samples of min-is-white grey deeper than 8 bits
      // and calls them min-is-black. 16-bit ones are turned into the levels
      // they mean; float ones have no white level to be turned by.
      if (photometric_of(tiff.get()) != PHOTOMETRIC_MINISWHITE) break;
      if (type == FIT_UINT16) {
        invert_levels(image);
      } else if (type == FIT_FLOAT) {
        meant = nullptr;
      }
      break;
  }
  if (meant != image) FreeImage_Unload(image);
  return meant;
}
