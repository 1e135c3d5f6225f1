// The memory decoders take beside the image they decode, where it is more
// than a few rows: figures from reading FreeImage's loaders and the
// libraries under them, and measured with bench/heap_peak.
#include <tiffio.h>

#include <algorithm>

#include "bytes.h"
#include "format_readers.h"
#include "memory_bound.h"
#include "quiet_tiff.h"

namespace {

std::uint64_t pixels(const Claim& claim) {
  return static_cast<std::uint64_t>(claim.width) * claim.height;
}

// The components a depth holds: grey, RGB or RGBA, of 8 or 16 bits.
std::uint64_t components(unsigned bpp) {
  if (bpp <= 8) return 1;
  return bpp >= 48 ? bpp / 16 : bpp / 8;
}

}  // namespace

// libjpeg keeps every coefficient of the image, two bytes each, where the
// image comes in more than one scan: a progressive frame, or a first scan
// that holds fewer than all its components. Else it decodes a row of blocks
// at a time.
std::uint64_t jpeg_decoding(ImageSource& source, const Claim& /*claim*/) {
  const auto end = static_cast<long long>(size_of(source));
  long long at = 2;
  bool progressive = false;
  unsigned frame_components = 0;
  std::uint64_t coefficients = 0;
  while (at + 4 <= end) {
    unsigned char marker[4];
    if (!bytes_at(source, at, marker, sizeof marker)) return 0;
    if (marker[0] != 0xFF) return 0;
    const unsigned kind = marker[1];
    if (kind == 0xFF) {
      at += 1;
      continue;
    }
    const unsigned length = big16(marker + 2);
    const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
    if (frame && frame_components == 0) {
      unsigned char start[6];
      unsigned char sampling[3 * 255];
      if (!bytes_at(source, at + 4, start, sizeof start) || start[5] == 0 ||
          !bytes_at(source, at + 10, sampling, std::size_t{3} * start[5])) {
        return 0;
      }
      frame_components = start[5];
      progressive = (kind & 3U) == 2;  // SOF2, SOF6, SOF10, SOF14
      const std::uint64_t height = big16(start + 1);
      const std::uint64_t width = big16(start + 3);
      unsigned most_h = 1;
      unsigned most_v = 1;
      for (unsigned c = 0; c < frame_components; ++c) {
        most_h = std::max(most_h, static_cast<unsigned>(sampling[3 * c + 1] >> 4U));
        most_v = std::max(most_v, static_cast<unsigned>(sampling[3 * c + 1] & 15U));
      }
      // Blocks to whole MCUs, as libjpeg pads them.
      for (unsigned c = 0; c < frame_components; ++c) {
        const unsigned h = std::max(1U, static_cast<unsigned>(sampling[3 * c + 1] >> 4U));
        const unsigned v = std::max(1U, static_cast<unsigned>(sampling[3 * c + 1] & 15U));
        const std::uint64_t across = ceil_div(width, std::uint64_t{8} * most_h) * h;
        const std::uint64_t down = ceil_div(height, std::uint64_t{8} * most_v) * v;
        coefficients += across * down * 64 * 2;
      }
    }
    if (kind == 0xDA) {
      unsigned char count = 0;
      if (!bytes_at(source, at + 4, &count, 1)) return 0;
      return progressive || count < frame_components ? coefficients : 0;
    }
    if (kind == 0xD9) return 0;
    at += 2 + (kind == 0xD8 || kind == 0x01 || (kind >= 0xD0 && kind <= 0xD7) ? 0 : length);
  }
  return 0;
}

namespace {

// The image read_tiff_as_meant makes of a form shown FreeImage in place of
// the file's, beside FreeImage's read of it (tiff_shown_form).
std::uint64_t meant_from_shown(ImageSource& source) {
  const QuietTiff stored(source, true);
  if (stored.get() == nullptr) return 0;
  const TiffShownForm form = tiff_shown_form(stored.get());
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(stored.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(stored.get(), TIFFTAG_IMAGELENGTH, &height);
  switch (form.kind) {
    case TiffShownForm::none:
    case TiffShownForm::lab_as_rgb:
    case TiffShownForm::samples_stated:
      return 0;
    case TiffShownForm::grey_bits:
      return bytes_of_image(width, height, form.bits > 8 ? 16 : 8);
    case TiffShownForm::palette_bits:
      return bytes_of_image(width, height, 8);
    case TiffShownForm::palette_wide:
      return bytes_of_image(width, height, 48);
    case TiffShownForm::samples_across:
    case TiffShownForm::planes_down: {
      const unsigned colour = form.photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
      return bytes_of_image(width, height, form.bits * (form.samples > colour ? 4 : 3));
    }
  }
  return 0;
}

}  // namespace

// FreeImage reads YCbCr (JPEG-compressed among them) and CIE L*a*b* TIFFs
// through libtiff's RGBA interface, into a raster of 32 bits a pixel; every
// other kind a strip or tile at a time, into a buffer of its size. libtiff's
// fax decoder holds two runs of 32 bits for every pixel of a row, twice
// over where rows are coded against the row above. A form shown FreeImage
// in place of the file's is made what the file means beside it.
std::uint64_t tiff_decoding(ImageSource& source, const Claim& claim) {
  const QuietTiff file(source);
  TIFF* tiff = file.get();
  if (tiff == nullptr) return 0;
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t group3 = 0;
  std::uint32_t row_pixels = claim.width;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const bool through_rgba = photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_CIELAB ||
                            photometric == PHOTOMETRIC_ICCLAB || photometric == PHOTOMETRIC_ITULAB;
  if (through_rgba) return times(pixels(claim), 4);
  std::uint64_t held = 0;
  if (TIFFIsTiled(tiff) != 0) {
    held = static_cast<std::uint64_t>(TIFFTileSize64(tiff));
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &row_pixels);
  } else {
    held = static_cast<std::uint64_t>(TIFFStripSize64(tiff));
  }
  if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
      compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4) {
    if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &group3);
    const bool two_rows = compression == COMPRESSION_CCITTFAX4 || (group3 & GROUP3OPT_2DENCODING);
    const std::uint64_t runs = ceil_div(std::uint64_t{row_pixels} + 1, 32) * 32;
    held = plus(held, times(runs, two_rows ? 16 : 8));
  }
  return plus(held, meant_from_shown(source));
}

// OpenJPEG decodes every component into 32-bit samples before FreeImage
// copies them into the image: measured, 4 bytes a sample.
std::uint64_t jpeg2000_decoding(ImageSource& /*source*/, const Claim& claim) {
  return times(times(pixels(claim), components(claim.bpp)), 4);
}

// A channel compressed with ZIP is inflated whole before it is copied.
std::uint64_t psd_decoding(ImageSource& /*source*/, const Claim& claim) {
  return bytes_of_image(claim.width, claim.height, claim.bpp);
}

// LibRaw keeps the raw samples, four 16-bit planes of the picture and its
// 16-bit result, and buffers for each of its OpenMP threads: measured, a
// 640 x 512 DNG took 100 MiB beside its image.
std::uint64_t raw_decoding(ImageSource& /*source*/, const Claim& claim) {
  return plus(times(pixels(claim), 2 + 8 + 6), 160ULL << 20);
}

// A JNG's JPEG stream, whose scans are not looked into here: as if
// progressive, its coefficients in full.
std::uint64_t jng_decoding(ImageSource& /*source*/, const Claim& claim) {
  return times(times(pixels(claim), components(claim.bpp)), 2);
}
