// What FreeImage makes of a BMP's 16- and 32-bit pixels beside what the file
// means. It keeps the words of a 16-bit image as they are and turns them
// into colour as 5-6-5 or 5-5-5 alone; it keeps 32-bit pixels as blue,
// green, red and alpha bytes whatever the masks say, and takes the fourth
// byte for alpha always. As the file means it, and as ImageMagick,
// GraphicsMagick and Pillow read it: each mask's bits are a sample, scaled
// so that all of them set is full; alpha only where an alpha mask says so,
// or in the fourth byte of an uncompressed 32-bit image of the 40-byte
// header or OS/2's that is not 0 everywhere (the later headers' uncompressed
// pixels have none). Bit fields are no 24-bit form: FreeImage reads such
// pixels as blue, green and red whatever the masks say, as the others do.
// And the run-length rows of a top-down image, shown to FreeImage bottom up,
// are turned back over.
#include <algorithm>

#include "bmp_layout.h"
#include "bytes.h"
#include "format_readers.h"
#include "memory_bound.h"

namespace {

constexpr std::uint32_t blue_green_red[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};

// The masks in effect, red, green, blue and alpha.
struct Fields {
  std::uint32_t masks[4] = {};
  bool alpha() const { return masks[3] != 0; }
  bool same_colour(const std::uint32_t (&red_green_blue)[3]) const {
    return masks[0] == red_green_blue[0] && masks[1] == red_green_blue[1] &&
           masks[2] == red_green_blue[2];
  }
};

Fields fields_of(const bmp::Layout& layout) {
  Fields fields;
  if (layout.fields()) {
    std::copy(layout.masks, layout.masks + 4, fields.masks);
  } else if (layout.bits == 16) {
    fields.masks[0] = 0x7C00;
    fields.masks[1] = 0x03E0;
    fields.masks[2] = 0x001F;
  } else {
    std::copy(blue_green_red, blue_green_red + 3, fields.masks);
  }
  return fields;
}

// How FreeImage's pixels are to be read again.
enum class Mend { none, opaque_unless_alpha, unpack, turn_over };

Mend mend_of(const bmp::Layout& layout, const Fields& fields) {
  if (layout.height < 0 &&
      (layout.compression == bmp::run_length_8 || layout.compression == bmp::run_length_4)) {
    return Mend::turn_over;
  }
  switch (layout.bits) {
    case 16: {
      constexpr std::uint32_t five_six_five[3] = {0xF800, 0x07E0, 0x001F};
      constexpr std::uint32_t five_five_five[3] = {0x7C00, 0x03E0, 0x001F};
      const bool taken = fields.same_colour(five_six_five) || fields.same_colour(five_five_five);
      return taken && !fields.alpha() ? Mend::none : Mend::unpack;
    }
    case 32:
      if (!layout.fields() && (layout.os2 || layout.info_size <= bmp::info_size)) {
        return Mend::opaque_unless_alpha;
      }
      return fields.same_colour(blue_green_red) && fields.masks[3] == 0xFF000000 ? Mend::none
                                                                                 : Mend::unpack;
    default:
      return Mend::none;
  }
}

// A mask's bits of `word` as an 8-bit sample: all set is 255.
BYTE sample(std::uint32_t word, std::uint32_t mask) {
  if (mask == 0) return 0;
  unsigned shift = 0;
  while ((mask >> shift & 1U) == 0) ++shift;
  const std::uint64_t most = mask >> shift;
  const std::uint64_t value = (word & mask) >> shift;
  return static_cast<BYTE>((value * 255 + most / 2) / most);
}

unsigned out_bits(unsigned bits, const Fields& fields) {
  return bits == 32 || fields.alpha() ? 32 : 24;
}

// Each pixel's word read again through the masks, into an image of 24 bits,
// or 32 with alpha or where it was 32: in place where the depth stays.
FIBITMAP* unpack(FIBITMAP* image, unsigned bits, const Fields& fields) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned out = out_bits(bits, fields);
  FIBITMAP* meant = image;
  if (out != bits) {
    meant =
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(out),
                           FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (meant == nullptr) {
      FreeImage_Unload(image);
      return nullptr;
    }
    FreeImage_SetDotsPerMeterX(meant, FreeImage_GetDotsPerMeterX(image));
    FreeImage_SetDotsPerMeterY(meant, FreeImage_GetDotsPerMeterY(image));
  }
  const unsigned in_step = bits / 8;
  const unsigned out_step = out / 8;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* in = FreeImage_GetScanLine(image, static_cast<int>(y));
    BYTE* to = FreeImage_GetScanLine(meant, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x, in += in_step, to += out_step) {
      std::uint32_t word = 0;
      for (unsigned i = 0; i < in_step; ++i) word |= std::uint32_t{in[i]} << (8 * i);
      to[FI_RGBA_RED] = sample(word, fields.masks[0]);
      to[FI_RGBA_GREEN] = sample(word, fields.masks[1]);
      to[FI_RGBA_BLUE] = sample(word, fields.masks[2]);
      if (out == 32) to[FI_RGBA_ALPHA] = fields.alpha() ? sample(word, fields.masks[3]) : 255;
    }
  }
  FreeImage_SetTransparent(meant, fields.alpha() ? TRUE : FALSE);
  if (meant != image) FreeImage_Unload(image);
  return meant;
}

// An uncompressed 32-bit image whose fourth byte is 0 everywhere holds no
// alpha; any other holds straight alpha there, as FreeImage reads it.
void opaque_unless_alpha(FIBITMAP* image) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      if (row[4 * x + FI_RGBA_ALPHA] != 0) return;
    }
  }
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) row[4 * x + FI_RGBA_ALPHA] = 255;
  }
  FreeImage_SetTransparent(image, FALSE);
}

}  // namespace

FIBITMAP* bmp_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  bmp::Layout layout;
  if (!bmp::read_layout(source, layout)) return image;
  const Fields fields = fields_of(layout);
  switch (mend_of(layout, fields)) {
    case Mend::none:
      return image;
    case Mend::turn_over:
      FreeImage_FlipVertical(image);
      return image;
    case Mend::opaque_unless_alpha:
      opaque_unless_alpha(image);
      return image;
    case Mend::unpack:
      return unpack(image, layout.bits, fields);
  }
  return image;
}

// A mend into another depth holds its image beside the library's.
std::uint64_t bmp_decoding(ImageSource& source, const Claim& claim) {
  bmp::Layout layout;
  if (!bmp::read_layout(source, layout)) return 0;
  const Fields fields = fields_of(layout);
  if (mend_of(layout, fields) != Mend::unpack) return 0;
  const unsigned out = out_bits(layout.bits, fields);
  return out == layout.bits ? 0 : bytes_of_image(claim.width, claim.height, out);
}
