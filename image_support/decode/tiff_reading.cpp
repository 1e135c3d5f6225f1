#include "tiff_reading.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/format_readers.h"
#include "gdal_tags.h"
#include "metadata.h"
#include "quiet_tiff.h"

namespace {

std::uint16_t photometric_of(TIFF* tiff) {
  std::uint16_t photometric = 0;
  return TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 ? photometric : 0xFFFF;
}

bool is_grey(std::uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
}

// How FreeImage's read of a TIFF stands to what the file means: as meant;
// min-is-white 16-bit grey called min-is-black, whose levels are to be turned;
// 8-bit grey with straight alpha, to be read again; tiled CMYK kept as RGBA;
// or misread beyond mending.
enum class Reading { as_meant, invert_levels, grey_alpha, tiled_cmyk, misread };

// A reading, and for a misread, what it is.
struct Verdict {
  Reading reading;
  const char* misread = nullptr;
};

const char* signed_samples(std::uint16_t bits) {
  static char words[64];
  std::snprintf(words, sizeof words, "FreeImage misreads %u-bit signed samples",
                static_cast<unsigned>(bits));
  return words;
}

const char* alpha_beside_grey(std::uint16_t bits) {
  static char words[64];
  std::snprintf(words, sizeof words, "FreeImage misreads alpha beside %u-bit grey",
                static_cast<unsigned>(bits));
  return words;
}

const char* extra_sample(std::uint16_t kind) {
  switch (kind) {
    case EXTRASAMPLE_ASSOCALPHA:
      return "FreeImage misreads associated (premultiplied) alpha";
    case EXTRASAMPLE_UNSPECIFIED:
      return "FreeImage misreads an unspecified extra sample";
    default:
      return "FreeImage misreads this extra sample";
  }
}

// FreeImage takes one extra sample beside RGB as straight alpha, which is
// right when it is one. Every other extra sample it misreads without a word:
// associated alpha or unspecified data as straight alpha, a second extra
// sample as more colour, alpha beside a palette or grey as one alpha for each
// level (8-bit grey) or as colour (other depths). Signed grey or RGB samples
// it reads as signed only for 16- and 32-bit grey, others as unsigned, which
// shows half the levels as their opposites (LogLuv, whose luminance is signed,
// it decodes itself). Min-is-white grey deeper than 8 bits it keeps and calls
// min-is-black; float samples have no white level to be turned by. Grey
// already multiplied by its alpha is refused rather than divided back, which
// would lose levels where the alpha is small.
Verdict reading_of(TIFF* tiff, FIBITMAP* image) {
  const std::uint16_t photometric = photometric_of(tiff);
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  const bool grey = is_grey(photometric);
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);

  if (format == SAMPLEFORMAT_INT && (grey || rgb) &&
      (samples != 1 || (type != FIT_INT16 && type != FIT_INT32))) {
    return {Reading::misread, signed_samples(bits)};
  }
  const unsigned colour = rgb ? 3 : (grey || photometric == PHOTOMETRIC_PALETTE ? 1 : 0);
  if (colour != 0 && samples > colour) {
    std::uint16_t count = 0;
    std::uint16_t* extra = nullptr;
    if (samples > colour + 1) return {Reading::misread, "FreeImage misreads a second extra sample"};
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &extra) != 1 || count != 1) {
      return {Reading::misread, extra_sample(EXTRASAMPLE_UNSPECIFIED)};
    }
    if (extra[0] != EXTRASAMPLE_UNASSALPHA) return {Reading::misread, extra_sample(extra[0])};
    if (rgb) return {Reading::as_meant};
    if (!grey) return {Reading::misread, "FreeImage misreads alpha beside a palette"};
    return bits == 8 && type == FIT_BITMAP && FreeImage_GetBPP(image) == 8
               ? Verdict{Reading::grey_alpha}
               : Verdict{Reading::misread, alpha_beside_grey(bits)};
  }
  // Tiled CMYK it reads through its tile reader, which keeps the four
  // samples as red, green, blue and alpha.
  if (photometric == PHOTOMETRIC_SEPARATED && TIFFIsTiled(tiff) != 0 && samples == 4 &&
      (type == FIT_RGBA16 || (type == FIT_BITMAP && FreeImage_GetBPP(image) == 32))) {
    return {Reading::tiled_cmyk};
  }
  if (photometric == PHOTOMETRIC_MINISWHITE) {
    if (type == FIT_UINT16) return {Reading::invert_levels};
    if (type == FIT_FLOAT) return {Reading::misread, "FreeImage misreads float min-is-white grey"};
  }
  return {Reading::as_meant};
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

// R = (1 - C)(1 - K), and so on, as FreeImage converts the CMYK it reads in
// strips, rounded down likewise.
template <typename Sample>
void cmyk_to_rgb(const Sample* cmyk, Sample* rgb) {
  const unsigned most = Sample(~Sample{0});
  const unsigned white = most - cmyk[3];
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<Sample>((most - cmyk[i]) * white / most);
}

// The CMYK FreeImage's tile reader left as RGBA (cyan as red, magenta as
// green, yellow as blue, black as alpha), as RGB.
FIBITMAP* rgb_of_tiled_cmyk(FIBITMAP* cmyk) {
  const unsigned width = FreeImage_GetWidth(cmyk);
  const unsigned height = FreeImage_GetHeight(cmyk);
  const bool wide = FreeImage_GetImageType(cmyk) == FIT_RGBA16;
  FIBITMAP* rgb =
      wide ? FreeImage_AllocateT(FIT_RGB16, static_cast<int>(width), static_cast<int>(height))
           : FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24);
  if (rgb == nullptr) return nullptr;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* from = FreeImage_GetScanLine(cmyk, static_cast<int>(y));
    BYTE* to = FreeImage_GetScanLine(rgb, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      if (wide) {
        // FIRGBA16 and FIRGB16 hold red, green, blue (and alpha) in order.
        cmyk_to_rgb(reinterpret_cast<const WORD*>(from) + std::size_t{4} * x,
                    reinterpret_cast<WORD*>(to) + std::size_t{3} * x);
        continue;
      }
      const BYTE* pixel = from + std::size_t{4} * x;
      const BYTE samples[4] = {pixel[FI_RGBA_RED], pixel[FI_RGBA_GREEN], pixel[FI_RGBA_BLUE],
                               pixel[FI_RGBA_ALPHA]};
      BYTE converted[3];
      cmyk_to_rgb(samples, converted);
      to[3 * x + FI_RGBA_RED] = converted[0];
      to[3 * x + FI_RGBA_GREEN] = converted[1];
      to[3 * x + FI_RGBA_BLUE] = converted[2];
    }
  }
  carry_metadata(cmyk, rgb);
  return rgb;
}

// sRGB's transfer, from linear light, clipped to 0..1.
double srgb_encoded(double linear) {
  const double v = std::clamp(linear, 0.0, 1.0);
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

double lab_inverse(double t) {
  return t * t * t > 216.0 / 24389 ? t * t * t : (116 * t - 16) * 27 / 24389;
}

// L* (0..100), a* and b* to sRGB from 0 to 1, white as D65's.
void lab_to_srgb(double l, double a, double b, double rgb[3]) {
  const double fy = (l + 16) / 116;
  const double x = 0.95047 * lab_inverse(fy + a / 500);
  const double y = lab_inverse(fy);
  const double z = 1.08883 * lab_inverse(fy - b / 200);
  rgb[0] = srgb_encoded(3.2404542 * x - 1.5371385 * y - 0.4985314 * z);
  rgb[1] = srgb_encoded(-0.9692660 * x + 1.8760108 * y + 0.0415560 * z);
  rgb[2] = srgb_encoded(0.0556434 * x - 0.2040259 * y + 1.0572252 * z);
}

// The L*a*b* samples FreeImage kept as RGB (L* as red, a* as green, b* as
// blue; a* and b* signed), turned into sRGB in place.
void lab_into_srgb(FIBITMAP* image) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const bool wide = FreeImage_GetImageType(image) == FIT_RGB16;
  double rgb[3];
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      if (wide) {
        auto* pixel = reinterpret_cast<FIRGB16*>(line) + x;
        lab_to_srgb(pixel->red * 100.0 / 65535, static_cast<std::int16_t>(pixel->green) / 256.0,
                    static_cast<std::int16_t>(pixel->blue) / 256.0, rgb);
        pixel->red = static_cast<WORD>(std::lround(rgb[0] * 65535));
        pixel->green = static_cast<WORD>(std::lround(rgb[1] * 65535));
        pixel->blue = static_cast<WORD>(std::lround(rgb[2] * 65535));
        continue;
      }
      BYTE* pixel = line + std::size_t{3} * x;
      lab_to_srgb(pixel[FI_RGBA_RED] * 100.0 / 255, static_cast<signed char>(pixel[FI_RGBA_GREEN]),
                  static_cast<signed char>(pixel[FI_RGBA_BLUE]), rgb);
      pixel[FI_RGBA_RED] = static_cast<BYTE>(std::lround(rgb[0] * 255));
      pixel[FI_RGBA_GREEN] = static_cast<BYTE>(std::lround(rgb[1] * 255));
      pixel[FI_RGBA_BLUE] = static_cast<BYTE>(std::lround(rgb[2] * 255));
    }
  }
}

// The rows of `bits`-bit grey FreeImage read as 1- or 8-bit samples, as
// 8-bit grey (up to 8 bits) or 16-bit, min-is-black, every level stretched
// to the full range.
FIBITMAP* unpack_grey(FIBITMAP* shown, unsigned width, unsigned bits, bool min_is_white) {
  const unsigned height = FreeImage_GetHeight(shown);
  const bool wide = bits > 8;
  FIBITMAP* grey =
      wide ? FreeImage_AllocateT(FIT_UINT16, static_cast<int>(width), static_cast<int>(height))
           : FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (grey == nullptr) return nullptr;
  if (!wide) {
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (unsigned i = 0; i < 256; ++i) {
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    }
  }
  const std::uint32_t most = (1U << bits) - 1;
  const std::uint32_t full = wide ? 0xFFFF : 0xFF;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* from = FreeImage_GetScanLine(shown, static_cast<int>(y));
    BYTE* to = FreeImage_GetScanLine(grey, static_cast<int>(y));
    std::uint64_t at = 0;  // in bits, from the row's first
    for (unsigned x = 0; x < width; ++x) {
      std::uint32_t level = 0;
      for (unsigned i = 0; i < bits; ++i, ++at) {
        level = (level << 1U) | ((from[at / 8] >> (7 - at % 8)) & 1U);
      }
      if (min_is_white) level = most - level;
      const std::uint32_t value = (level * full + most / 2) / most;
      if (wide) {
        reinterpret_cast<WORD*>(to)[x] = static_cast<WORD>(value);
      } else {
        to[x] = static_cast<BYTE>(value);
      }
    }
  }
  carry_metadata(shown, grey);
  return grey;
}

// Whether FreeImage read the form tiff_conceal showed it.
bool read_as_shown(const TiffShownForm& form, FIBITMAP* image) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  // Read as it is, with its SamplesPerPixel tag.
  if (form.kind == TiffShownForm::samples_stated) return false;
  if (form.kind == TiffShownForm::lab_as_rgb) {
    return (form.bits == 8 && type == FIT_BITMAP && FreeImage_GetBPP(image) == 24) ||
           (form.bits == 16 && type == FIT_RGB16);
  }
  const bool grey = form.shown_bits == 16
                        ? type == FIT_UINT16
                        : type == FIT_BITMAP && FreeImage_GetBPP(image) == form.shown_bits;
  return grey && FreeImage_GetWidth(image) == form.width &&
         FreeImage_GetHeight(image) == form.height;
}

// The samples FreeImage read as grey pixels, one a sample (tiff_shown_form),
// as the pixels they are: RGB or RGBA as they are, CMYK turned into RGB as
// FreeImage turns it, its alpha kept; 8 or 16 bits a sample as stored.
FIBITMAP* gather_samples(const TiffShownForm& form, FIBITMAP* shown, unsigned width,
                         unsigned height) {
  const bool cmyk = form.photometric == PHOTOMETRIC_SEPARATED;
  const unsigned colour = cmyk ? 4 : 3;
  const bool alpha = form.samples > colour;
  const bool wide = form.bits == 16;
  const unsigned channels = alpha ? 4 : 3;
  FIBITMAP* pixels = wide ? FreeImage_AllocateT(alpha ? FIT_RGBA16 : FIT_RGB16,
                                                static_cast<int>(width), static_cast<int>(height))
                          : FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height),
                                               static_cast<int>(8 * channels));
  if (pixels == nullptr) return nullptr;
  const unsigned shown_height = FreeImage_GetHeight(shown);
  // Sample `s` of pixel (x, y), counted from the top, as a row of the shown
  // image holds it.
  const auto sample = [&](unsigned s, unsigned x, unsigned y) -> unsigned {
    const bool down = form.kind == TiffShownForm::planes_down;
    const unsigned row = down ? s * form.plane_height + y : y;
    const BYTE* line = FreeImage_GetScanLine(shown, static_cast<int>(shown_height - 1 - row));
    const unsigned at = down ? x : x * form.samples + s;
    return wide ? reinterpret_cast<const WORD*>(line)[at] : line[at];
  };
  const unsigned most = wide ? 0xFFFF : 0xFF;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(pixels, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width; ++x) {
      unsigned rgba[4] = {0, 0, 0, most};
      if (cmyk) {
        const unsigned white = most - sample(3, x, y);
        for (unsigned i = 0; i < 3; ++i) rgba[i] = (most - sample(i, x, y)) * white / most;
      } else {
        for (unsigned i = 0; i < 3; ++i) rgba[i] = sample(i, x, y);
      }
      if (alpha) rgba[3] = sample(colour, x, y);
      if (wide) {
        WORD* pixel = reinterpret_cast<WORD*>(line) + std::size_t{channels} * x;
        for (unsigned i = 0; i < channels; ++i) pixel[i] = static_cast<WORD>(rgba[i]);
        continue;
      }
      BYTE* pixel = line + std::size_t{channels} * x;
      pixel[FI_RGBA_RED] = static_cast<BYTE>(rgba[0]);
      pixel[FI_RGBA_GREEN] = static_cast<BYTE>(rgba[1]);
      pixel[FI_RGBA_BLUE] = static_cast<BYTE>(rgba[2]);
      if (alpha) pixel[FI_RGBA_ALPHA] = static_cast<BYTE>(rgba[3]);
    }
  }
  carry_metadata(shown, pixels);
  return pixels;
}

// A colour map's entries as 16-bit samples: one whose samples are all
// under 256 FreeImage takes for 8-bit, as some writers mean it.
std::vector<WORD> map_of(const std::uint16_t* samples, std::size_t count) {
  const bool eight = std::all_of(samples, samples + count, [](std::uint16_t v) { return v < 256; });
  std::vector<WORD> map(samples, samples + count);
  if (eight) {
    for (WORD& v : map) v = static_cast<WORD>(v * 257);
  }
  return map;
}

// The `bits`-bit indices FreeImage read as 1-bit grey, as an 8-bit palette
// image of the file's colour map.
FIBITMAP* unpack_palette(TIFF* tiff, FIBITMAP* shown, unsigned width, unsigned bits) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return nullptr;
  const unsigned height = FreeImage_GetHeight(shown);
  FIBITMAP* indexed = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (indexed == nullptr) return nullptr;
  const std::size_t count = std::size_t{1} << bits;
  const std::vector<WORD> map[3] = {map_of(red, count), map_of(green, count), map_of(blue, count)};
  RGBQUAD* palette = FreeImage_GetPalette(indexed);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::size_t at = i < count ? i : 0;
    palette[i].rgbRed = static_cast<BYTE>(map[0][at] >> 8U);
    palette[i].rgbGreen = static_cast<BYTE>(map[1][at] >> 8U);
    palette[i].rgbBlue = static_cast<BYTE>(map[2][at] >> 8U);
  }
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* from = FreeImage_GetScanLine(shown, static_cast<int>(y));
    BYTE* to = FreeImage_GetScanLine(indexed, static_cast<int>(y));
    std::uint64_t at = 0;
    for (unsigned x = 0; x < width; ++x) {
      unsigned index = 0;
      for (unsigned i = 0; i < bits; ++i, ++at) {
        index = (index << 1U) | ((from[at / 8] >> (7 - at % 8)) & 1U);
      }
      to[x] = static_cast<BYTE>(index);
    }
  }
  carry_metadata(shown, indexed);
  return indexed;
}

// The 16-bit indices FreeImage read as 16-bit grey, as 48-bit RGB of the
// file's colour map.
FIBITMAP* colours_of_indices(TIFF* tiff, FIBITMAP* shown) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return nullptr;
  const unsigned width = FreeImage_GetWidth(shown);
  const unsigned height = FreeImage_GetHeight(shown);
  FIBITMAP* rgb = FreeImage_AllocateT(FIT_RGB16, static_cast<int>(width), static_cast<int>(height));
  if (rgb == nullptr) return nullptr;
  const std::size_t count = std::size_t{1} << 16U;
  const std::vector<WORD> map[3] = {map_of(red, count), map_of(green, count), map_of(blue, count)};
  for (unsigned y = 0; y < height; ++y) {
    const auto* from =
        reinterpret_cast<const WORD*>(FreeImage_GetScanLine(shown, static_cast<int>(y)));
    auto* to = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(rgb, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) {
      to[x].red = map[0][from[x]];
      to[x].green = map[1][from[x]];
      to[x].blue = map[2][from[x]];
    }
  }
  carry_metadata(shown, rgb);
  return rgb;
}

// FreeImage's read of the form shown it, as the file means it.
FIBITMAP* from_shown_form(TIFF* tiff, const TiffShownForm& form, FIBITMAP* image) {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  switch (form.kind) {
    case TiffShownForm::lab_as_rgb:
      lab_into_srgb(image);
      return image;
    case TiffShownForm::grey_bits:
      return unpack_grey(image, width, form.bits, form.photometric == PHOTOMETRIC_MINISWHITE);
    case TiffShownForm::palette_bits:
      return unpack_palette(tiff, image, width, form.bits);
    case TiffShownForm::palette_wide:
      return colours_of_indices(tiff, image);
    case TiffShownForm::samples_across:
    case TiffShownForm::planes_down:
      return gather_samples(form, image, width, height);
    case TiffShownForm::none:
    case TiffShownForm::samples_stated:
      break;
  }
  return image;
}

// The image as the file means it, as read_tiff_as_meant gives it; `as_stored`
// says whether its samples are still the file's, FreeImage's read untouched.
FIBITMAP* mended(TIFF* tiff, FIBITMAP* image, LoadVerdict& verdict, bool& as_stored) {
  as_stored = false;
  FIBITMAP* meant = nullptr;
  const TiffShownForm form = tiff_shown_form(tiff);
  if (form.kind != TiffShownForm::none && read_as_shown(form, image)) {
    meant = from_shown_form(tiff, form, image);
    if (meant != image) FreeImage_Unload(image);
    // Stating the samples alone changes none.
    as_stored = form.kind == TiffShownForm::samples_stated;
    return meant;
  }
  const Verdict reading = reading_of(tiff, image);
  switch (reading.reading) {
    case Reading::as_meant:
      as_stored = true;
      return image;
    case Reading::invert_levels:
      invert_levels(image);
      return image;
    case Reading::grey_alpha:
      meant = read_grey_with_alpha(tiff, image);
      break;
    case Reading::tiled_cmyk:
      meant = rgb_of_tiled_cmyk(image);
      break;
    case Reading::misread:
      verdict.misread = reading.misread;
      break;
  }
  FreeImage_Unload(image);
  return meant;
}

// GDAL's NoData value names a sample of the file's kind, and its statistics
// describe the file's samples: where the image's samples are of another
// kind, both are left out, and said so.
void keep_gdal_tags_of_file(TIFF* tiff, FIBITMAP* image, bool as_stored, LoadVerdict& verdict) {
  GdalTags tags = gdal_tags_in(tiff);
  if (!as_stored && !tags.nodata.empty()) {
    note_left_out(verdict, "GDAL NoData value", "the result's samples are of another kind");
    tags.nodata.clear();
  }
  if (!as_stored && holds_statistics(tags.metadata)) {
    note_left_out(verdict, "GDAL statistics", "the result's samples are of another kind");
    tags.metadata = without_statistics(tags.metadata);
  }
  if (!tags.empty()) keep_gdal_tags(image, tags);
}

// The colour profile tiff_conceal kept from FreeImage, given from the
// file's own bytes; or, where FreeImage read a CMYK one from bytes libtiff had
// freed, its bytes given again.
void restore_colour_profile(TIFF* tiff, FIBITMAP* image) {
  std::uint32_t size = 0;
  void* bytes = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &bytes) != 1 || bytes == nullptr || size == 0) {
    return;
  }
  FIICCPROFILE* held = FreeImage_GetICCProfile(image);
  if (held != nullptr && held->data != nullptr && held->size == size) {
    std::memcpy(held->data, bytes, size);
    return;
  }
  std::uint16_t photometric = 0;
  const bool separated = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                         photometric == PHOTOMETRIC_SEPARATED;
  if (!separated && (held == nullptr || held->data == nullptr || held->size == 0)) {
    FreeImage_CreateICCProfile(image, bytes, static_cast<long>(size));
  }
}

}  // namespace

FIBITMAP* read_tiff_as_meant(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict) {
  const QuietTiff tiff(source, true);
  if (tiff.get() == nullptr) return image;
  restore_colour_profile(tiff.get(), image);
  bool as_stored = false;
  FIBITMAP* meant = mended(tiff.get(), image, verdict, as_stored);
  if (meant != nullptr) keep_gdal_tags_of_file(tiff.get(), meant, as_stored, verdict);
  return meant;
}
