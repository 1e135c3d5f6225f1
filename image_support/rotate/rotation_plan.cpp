#include "rotation_plan.h"

#include <cstring>

namespace {

enum class PaletteKind { min_is_black, min_is_white, colour };

unsigned palette_size(FIBITMAP* image) { return 1U << FreeImage_GetBPP(image); }

// Grey levels in an even ramp from black to white, or from white to black.
// The library's own colour type calls an even 4-bit ramp a palette, and
// ignores transparency.
PaletteKind palette_kind(FIBITMAP* image) {
  if (FreeImage_IsTransparent(image)) return PaletteKind::colour;
  const RGBQUAD* palette = FreeImage_GetPalette(image);
  const unsigned last = palette_size(image) - 1;
  bool rising = true;
  bool falling = true;
  for (unsigned i = 0; i <= last; ++i) {
    const RGBQUAD& entry = palette[i];
    if (entry.rgbRed != entry.rgbGreen || entry.rgbRed != entry.rgbBlue) return PaletteKind::colour;
    rising = rising && entry.rgbRed == i * 255 / last;
    falling = falling && entry.rgbRed == (last - i) * 255 / last;
  }
  if (rising) return PaletteKind::min_is_black;
  return falling ? PaletteKind::min_is_white : PaletteKind::colour;
}

bool has_palette(FREE_IMAGE_TYPE type, unsigned bpp) {
  return type == FIT_BITMAP && (bpp == 1 || bpp == 4 || bpp == 8);
}

RotationPlan expand(RotationStep step, unsigned bits) { return RotationPlan{step, bits, 0}; }

unsigned index_at(const BYTE* line, unsigned x, unsigned bpp) {
  switch (bpp) {
    case 1:
      return (static_cast<unsigned>(line[x / 8]) >> (7 - x % 8)) & 1U;
    case 4:
      return x % 2 == 0 ? static_cast<unsigned>(line[x / 2]) >> 4 : line[x / 2] & 0x0FU;
    default:
      return line[x];
  }
}

// Each pixel's palette entry mapped through `levels` into a new 8-bit image.
FIBITMAP* to_eight_bits(FIBITMAP* image, const BYTE (&levels)[256]) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned bpp = FreeImage_GetBPP(image);
  FIBITMAP* expanded = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8);
  if (expanded == nullptr) return nullptr;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* from = FreeImage_GetScanLine(image, static_cast<int>(y));
    BYTE* to = FreeImage_GetScanLine(expanded, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) to[x] = levels[index_at(from, x, bpp)];
  }
  return expanded;
}

FIBITMAP* expand_to_grey(FIBITMAP* image) {
  BYTE levels[256] = {};
  const RGBQUAD* palette = FreeImage_GetPalette(image);
  for (unsigned i = 0; i < palette_size(image); ++i) levels[i] = palette[i].rgbRed;
  FIBITMAP* expanded = to_eight_bits(image, levels);
  if (expanded == nullptr) return nullptr;
  RGBQUAD* grey = FreeImage_GetPalette(expanded);
  for (unsigned i = 0; i < 256; ++i) {
    const auto level = static_cast<BYTE>(i);
    grey[i] = RGBQUAD{level, level, level, 0};
  }
  return expanded;
}

FIBITMAP* expand_to_palette(FIBITMAP* image) {
  BYTE same[256] = {};
  for (unsigned i = 0; i < 256; ++i) same[i] = static_cast<BYTE>(i);
  FIBITMAP* expanded = to_eight_bits(image, same);
  if (expanded == nullptr) return nullptr;
  RGBQUAD* palette = FreeImage_GetPalette(expanded);
  std::memset(palette, 0, 256 * sizeof(RGBQUAD));
  std::memcpy(palette, FreeImage_GetPalette(image), palette_size(image) * sizeof(RGBQUAD));
  if (FreeImage_IsTransparent(image)) {
    FreeImage_SetTransparencyTable(expanded, FreeImage_GetTransparencyTable(image),
                                   static_cast<int>(FreeImage_GetTransparencyCount(image)));
  }
  RGBQUAD background{};
  if (FreeImage_GetBackgroundColor(image, &background)) {
    FreeImage_SetBackgroundColor(expanded, &background);
  }
  return expanded;
}

bool has_float_samples(FREE_IMAGE_TYPE type) {
  return type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
}

// The bits a pixel of each image type other than a bitmap takes.
unsigned bits_of_type(FREE_IMAGE_TYPE type) {
  switch (type) {
    case FIT_UINT16:
    case FIT_INT16:
      return 16;
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
      return 32;
    case FIT_RGB16:
      return 48;
    case FIT_DOUBLE:
    case FIT_RGBA16:
      return 64;
    case FIT_RGBF:
      return 96;
    case FIT_COMPLEX:
    case FIT_RGBAF:
      return 128;
    default:
      return 0;
  }
}

// The types the classic rotation turns beside bitmaps; for any other it
// returns nothing.
bool classic_rotation_takes(FREE_IMAGE_TYPE type) {
  return type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16 || has_float_samples(type);
}

RotationPlan plan_for_bitmap(FIBITMAP* image, unsigned bpp, bool classic, std::int32_t angle);

}  // namespace

RotationPlan plan_rotation(FIBITMAP* image, bool classic, std::int32_t angle) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  if (type != FIT_BITMAP) {
    RotationPlan plan;
    plan.source_bits = bits_of_type(type);
    // The extended rotation takes any 32-bit image for 8-bit RGBA.
    if (!classic || !classic_rotation_takes(type)) {
      plan.step = RotationStep::refuse;
    } else if (has_float_samples(type) && angle % 90 != 0) {
      // The classic rotation's shears round each sample by adding 0.5, which
      // for float samples leaves light seams along the turned edges.
      plan.step = RotationStep::refuse_angle;
    }
    return plan;
  }
  const unsigned bpp = FreeImage_GetBPP(image);
  RotationPlan plan = plan_for_bitmap(image, bpp, classic, angle);
  plan.source_bits = bpp;
  return plan;
}

namespace {

RotationPlan plan_for_bitmap(FIBITMAP* image, unsigned bpp, bool classic, std::int32_t angle) {
  // 5-6-5 and 5-5-5 colour neither function turns at all; 24 bits hold
  // every one of its levels.
  if (bpp == 16) return expand(RotationStep::expand_to_rgb, 24);
  if (!has_palette(FIT_BITMAP, bpp)) return RotationPlan{};
  // The library's TIFF writer gives a transparent palette a second sample
  // without saying what it is, which libtiff then reads as an invalid file;
  // 32-bit colour holds every entry and its alpha.
  if (FreeImage_IsTransparent(image)) return expand(RotationStep::expand_to_rgba, 32);

  const PaletteKind kind = palette_kind(image);
  // Quarter turns of the classic rotation move pixels without blending them.
  // It keeps an 8-bit palette, but gives a 1-bit image a black and white one
  // and declines 4 bits.
  if (classic && angle % 90 == 0) {
    if (bpp == 8 || (bpp == 1 && kind != PaletteKind::colour)) return RotationPlan{};
    return kind == PaletteKind::colour ? expand(RotationStep::expand_to_palette, 8)
                                       : expand(RotationStep::expand_to_grey, 8);
  }
  switch (kind) {
    case PaletteKind::min_is_black:
      return bpp == 8 ? RotationPlan{} : expand(RotationStep::expand_to_grey, 8);
    case PaletteKind::min_is_white:
      // Both rotations fill uncovered corners with level 0, white here.
      return expand(RotationStep::expand_to_grey, 8);
    case PaletteKind::colour:
      break;
  }
  return expand(RotationStep::expand_to_rgb, 24);
}

}  // namespace

FIBITMAP* expand_for_rotation(FIBITMAP* image, RotationStep step) {
  switch (step) {
    case RotationStep::expand_to_grey:
      return expand_to_grey(image);
    case RotationStep::expand_to_palette:
      return expand_to_palette(image);
    case RotationStep::expand_to_rgb:
      return FreeImage_ConvertTo24Bits(image);
    case RotationStep::expand_to_rgba:
      return FreeImage_ConvertTo32Bits(image);
    case RotationStep::rotate_as_is:
    case RotationStep::refuse:
    case RotationStep::refuse_angle:
      break;
  }
  return nullptr;
}

const char* image_kind(FIBITMAP* image) {
  const FREE_IMAGE_TYPE type = FreeImage_GetImageType(image);
  switch (type) {
    case FIT_BITMAP:
      break;
    case FIT_UINT16:
    case FIT_UINT32:
      return "greyscale";
    case FIT_INT16:
    case FIT_INT32:
      return "signed greyscale";
    case FIT_FLOAT:
      return "float greyscale";
    case FIT_DOUBLE:
      return "double greyscale";
    case FIT_COMPLEX:
      return "complex";
    case FIT_RGB16:
      return "RGB";
    case FIT_RGBA16:
      return "RGBA";
    case FIT_RGBF:
      return "float RGB";
    case FIT_RGBAF:
      return "float RGBA";
    case FIT_UNKNOWN:
      return "unknown";
  }
  const unsigned bpp = FreeImage_GetBPP(image);
  if (!has_palette(type, bpp)) return bpp == 32 ? "RGBA" : "RGB";
  switch (palette_kind(image)) {
    case PaletteKind::min_is_black:
      return "greyscale";
    case PaletteKind::min_is_white:
      return "min-is-white greyscale";
    case PaletteKind::colour:
      break;
  }
  return "palette";
}
