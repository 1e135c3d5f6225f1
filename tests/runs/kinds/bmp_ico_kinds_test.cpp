// BMP, DIB, ICO and CUR kinds: each info header version, depth and
// bit-field layout, top-down and run-length rows; icons and cursors with
// their transparency masks; and the forms FreeImage reads no way it can be
// shown, refused with words.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "kinds.h"

namespace {

constexpr unsigned width = 7;
constexpr unsigned height = 5;

// The word or index of pixel (x, y), from the top left.
using Pixel = std::function<std::uint32_t(unsigned x, unsigned y)>;

// Rows of `bits` a pixel, each padded to 4 bytes, the bottom row first
// unless `top_down`.
std::string rows_of(unsigned bits, const Pixel& pixel, bool top_down = false) {
  std::string rows;
  for (unsigned n = 0; n < height; ++n) {
    const unsigned y = top_down ? n : height - 1 - n;
    std::string row;
    unsigned held = 0;
    unsigned bits_held = 0;
    for (unsigned x = 0; x < width; ++x) {
      if (bits >= 8) {
        for (unsigned i = 0; i < bits / 8; ++i) row += static_cast<char>(pixel(x, y) >> (8 * i));
        continue;
      }
      held = (held << bits) | pixel(x, y);
      bits_held += bits;
      if (bits_held == 8) {
        row += static_cast<char>(held);
        held = bits_held = 0;
      }
    }
    if (bits_held > 0) row += static_cast<char>(held << (8 - bits_held));
    row.resize((row.size() + 3) / 4 * 4, '\0');
    rows += row;
  }
  return rows;
}

struct Masks {
  std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// An info header of `size` bytes: the 40-byte one's fields, then the masks,
// the colour space and the rest of the later versions.
std::string info_header(unsigned size, int rows_height, unsigned bits, unsigned compression = 0,
                        unsigned colours = 0, const Masks& masks = {}) {
  std::string header = le32(size) + le32(width) + le32(static_cast<unsigned long>(rows_height)) +
                       le16(1) + le16(bits) + le32(compression) + le32(0) + le32(2835) +
                       le32(2835) + le32(colours) + le32(0) + le32(masks.red) + le32(masks.green) +
                       le32(masks.blue) + le32(masks.alpha) + le32(0x73524742);
  header.resize(size, '\0');
  return header;
}

std::string bmp(const std::string& header, const std::string& palette, const std::string& data) {
  const auto offset = static_cast<unsigned long>(14 + header.size() + palette.size());
  return "BM" + le32(offset + data.size()) + le32(0) + le32(offset) + header + palette + data;
}

unsigned level(double value, unsigned most) {
  return static_cast<unsigned>(std::lround(value * most));
}

// A palette of the gradient's first colours and each pixel's index into it.
struct Indexed {
  Picture picture;
  std::string palette;
  Pixel index;
};

Indexed indexed(unsigned bits, unsigned entry = 4) {
  const unsigned colours = 1U << bits;
  const Picture all = gradient(width, height);
  Indexed made{all, "", [colours](unsigned x, unsigned y) { return (y * width + x) % colours; }};
  for (unsigned i = 0; i < colours; ++i) {
    const Rgba& p = all.pixels[i % all.pixels.size()];
    made.palette += {static_cast<char>(level(p[2], 255)), static_cast<char>(level(p[1], 255)),
                     static_cast<char>(level(p[0], 255))};
    if (entry == 4) made.palette += '\0';
  }
  for (std::size_t i = 0; i < made.picture.pixels.size(); ++i) {
    made.picture.pixels[i] = all.pixels[(i % colours) % all.pixels.size()];
  }
  return made;
}

// The value of `sample` in the bits of `mask`, and the sample the mask's
// width holds.
std::uint32_t in_mask(double sample, std::uint32_t mask) {
  if (mask == 0) return 0;
  unsigned shift = 0;
  while (((mask >> shift) & 1U) == 0) ++shift;
  return level(sample, mask >> shift) << shift;
}

double held(double sample, std::uint32_t mask) {
  if (mask == 0) return 0;
  unsigned shift = 0;
  while (((mask >> shift) & 1U) == 0) ++shift;
  return level(sample, mask >> shift) / double(mask >> shift);
}

// The gradient in bit fields of `masks`, and the picture they hold.
struct Fields {
  Picture picture;
  Pixel word;
};

Fields fields_of(const Masks& masks, bool alpha) {
  Fields made{gradient(width, height, 256, alpha), nullptr};
  const Picture source = made.picture;
  for (Rgba& p : made.picture.pixels) {
    p = {held(p[0], masks.red), held(p[1], masks.green), held(p[2], masks.blue),
         masks.alpha != 0 ? held(p[3], masks.alpha) : 1.0};
  }
  made.word = [source, masks](unsigned x, unsigned y) {
    const Rgba& p = source.at(x, y);
    return in_mask(p[0], masks.red) | in_mask(p[1], masks.green) | in_mask(p[2], masks.blue) |
           in_mask(p[3], masks.alpha);
  };
  return made;
}

std::string masks_of(const Masks& masks, bool with_alpha) {
  return le32(masks.red) + le32(masks.green) + le32(masks.blue) +
         (with_alpha ? le32(masks.alpha) : "");
}

constexpr Masks bgrx{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
constexpr Masks bgra{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

// A palette image in a header of `size` bytes (12 for OS/2 1.x's, 16 and 64
// for OS/2 2.x's).
KindCase palette_bmp(const std::string& name, unsigned size, unsigned bits, bool top_down = false) {
  const Indexed made = indexed(bits, size == 12 ? 3 : 4);
  std::string header;
  const int rows = top_down ? -static_cast<int>(height) : static_cast<int>(height);
  if (size == 12) {
    header = le32(12) + le16(width) + le16(height) + le16(1) + le16(bits);
  } else if (size == 16) {
    header = le32(16) + le32(width) + le32(height) + le16(1) + le16(bits);
  } else if (size == 64) {
    header =
        le32(64) + info_header(40, rows, bits, 0, 1U << bits).substr(4) + std::string(24, '\0');
  } else {
    header = info_header(size, rows, bits, 0, 1U << bits);
  }
  return {name, bmp(header, made.palette, rows_of(bits, made.index, top_down)), made.picture, ""};
}

// A 4-bit palette of three colours, the colour count saying so, its pixels
// at the offset the file header gives.
KindCase short_palette_bmp() {
  const Indexed all = indexed(4);
  Indexed made = all;
  made.index = [](unsigned x, unsigned y) { return (y * width + x) % 3; };
  for (std::size_t i = 0; i < made.picture.pixels.size(); ++i) {
    made.picture.pixels[i] = all.picture.pixels[i % 3];
  }
  return {"bmp-h40-pal4-3colours.bmp",
          bmp(info_header(40, height, 4, 0, 3), all.palette.substr(0, 12), rows_of(4, made.index)),
          made.picture, ""};
}

// Bit fields in a header of `size` bytes: 40 with the masks after it, under
// compression 6 where there is an alpha mask.
KindCase fields_bmp(const std::string& name, unsigned size, unsigned bits, const Masks& masks,
                    bool top_down = false) {
  const bool alpha = masks.alpha != 0;
  const Fields made = fields_of(masks, alpha);
  const int rows = top_down ? -static_cast<int>(height) : static_cast<int>(height);
  const std::string data = rows_of(bits, made.word, top_down);
  if (size == 40) {
    return {name, bmp(info_header(40, rows, bits, alpha ? 6 : 3), masks_of(masks, alpha), data),
            made.picture, ""};
  }
  return {name, bmp(info_header(size, rows, bits, 3, 0, masks), "", data), made.picture, ""};
}

// No compression, 32 bits, in a header of `size` bytes; the fourth byte
// holds the gradient's alpha, or 0.
KindCase rgb32_bmp(const std::string& name, unsigned size, bool fourth_byte_alpha,
                   bool alpha_meant) {
  Fields made = fields_of(bgra, true);
  if (!fourth_byte_alpha) made = fields_of(bgrx, false);
  if (!alpha_meant) {
    for (Rgba& p : made.picture.pixels) p[3] = 1;
  }
  return {name, bmp(info_header(size, height, 32, 0, 0, bgra), "", rows_of(32, made.word)),
          made.picture, ""};
}

// FreeImage turns 5-bit samples into 8 by truncating.
constexpr double five_bit_tolerance = 1.0 / 255 + 1e-6;

TEST(BmpKinds, EveryHeaderVersionRotatesToItsOwnPicture) {
  KindCase rgb16 = fields_bmp("bmp-h124-rgb16.bmp", 124, 16, {0x7C00, 0x03E0, 0x001F, 0});
  rgb16.bytes = bmp(info_header(124, height, 16, 0, 0, {0xF800, 0x07E0, 0x001F, 0}), "",
                    rows_of(16, fields_of({0x7C00, 0x03E0, 0x001F, 0}, false).word));
  rgb16.tolerance = five_bit_tolerance;
  const Fields rgb24 = fields_of(bgrx, false);
  const KindCase cases[] = {
      palette_bmp("bmp-os2v1-pal8.bmp", 12, 8),
      palette_bmp("bmp-os2v2-16-pal8.bmp", 16, 8),
      palette_bmp("bmp-os2v2-pal4.bmp", 64, 4),
      palette_bmp("bmp-h40-pal8.bmp", 40, 8),
      palette_bmp("bmp-h52-pal8.bmp", 52, 8),
      palette_bmp("bmp-h56-pal8.bmp", 56, 8),
      palette_bmp("bmp-h108-pal1.bmp", 108, 1),
      palette_bmp("bmp-h124-pal4.bmp", 124, 4),
      palette_bmp("bmp-h124-pal8-topdown.bmp", 124, 8, true),
      short_palette_bmp(),
      {"bmp-h108-rgb24.bmp", bmp(info_header(108, height, 24), "", rows_of(24, rgb24.word)),
       rgb24.picture, ""},
      {"bmp-h124-rgb24-topdown.bmp",
       bmp(info_header(124, -static_cast<int>(height), 24), "", rows_of(24, rgb24.word, true)),
       rgb24.picture, ""},
      rgb16,
      // The fourth byte of no compression: alpha in the 40-byte header
      // unless 0 everywhere, nothing in the later ones.
      rgb32_bmp("bmp-h40-rgb32-alpha.bmp", 40, true, true),
      rgb32_bmp("bmp-h40-rgb32-zero.bmp", 40, false, false),
      rgb32_bmp("bmp-h124-rgb32-alpha.bmp", 124, true, false),
      rgb32_bmp("bmp-h56-rgb32-zero.bmp", 56, false, false),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(BmpKinds, EveryBitFieldLayoutRotatesToItsOwnSamples) {
  KindCase rgb565 = fields_bmp("bmp-h40-bf-rgb565.bmp", 40, 16, {0xF800, 0x07E0, 0x001F, 0});
  rgb565.tolerance = five_bit_tolerance;
  KindCase rgb565_v5 = fields_bmp("bmp-h124-bf-rgb565.bmp", 124, 16, {0xF800, 0x07E0, 0x001F, 0});
  rgb565_v5.tolerance = five_bit_tolerance;
  const KindCase cases[] = {
      rgb565,
      rgb565_v5,
      fields_bmp("bmp-h40-bf-rgb231.bmp", 40, 16, {0x0030, 0x000E, 0x0001, 0}),
      fields_bmp("bmp-h124-bf-rgb444.bmp", 124, 16, {0x0F00, 0x00F0, 0x000F, 0}),
      fields_bmp("bmp-h124-bf-argb4444.bmp", 124, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}),
      fields_bmp("bmp-h56-bf-argb1555.bmp", 56, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}),
      fields_bmp("bmp-h40-abf-argb1555.bmp", 40, 16, {0x7C00, 0x03E0, 0x001F, 0x8000}),
      fields_bmp("bmp-h108-bf-bgr565.bmp", 108, 16, {0x001F, 0x07E0, 0xF800, 0}),
      fields_bmp("bmp-h40-bf-xrgb8888.bmp", 40, 32, bgrx),
      fields_bmp("bmp-h52-bf-xrgb8888.bmp", 52, 32, bgrx),
      fields_bmp("bmp-h124-bf-argb8888.bmp", 124, 32, bgra),
      fields_bmp("bmp-h40-abf-argb8888.bmp", 40, 32, bgra),
      fields_bmp("bmp-h124-bf-argb8888-topdown.bmp", 124, 32, bgra, true),
      fields_bmp("bmp-h124-bf-xbgr8888.bmp", 124, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}),
      fields_bmp("bmp-h108-bf-abgr8888.bmp", 108, 32,
                 {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
      fields_bmp("bmp-h124-bf-rgba8888.bmp", 124, 32,
                 {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}),
      fields_bmp("bmp-h40-bf-rgb111110.bmp", 40, 32, {0xFFE00000, 0x001FFC00, 0x000003FF, 0}),
      fields_bmp("bmp-h124-bf-argb2101010.bmp", 124, 32,
                 {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// 8-bit run-length data of each row's indices as runs of one.
std::string runs_of(const Pixel& index, bool top_down, bool end_of_line_last) {
  std::string data;
  for (unsigned n = 0; n < height; ++n) {
    const unsigned y = top_down ? n : height - 1 - n;
    for (unsigned x = 0; x < width; ++x) data += {'\x01', static_cast<char>(index(x, y))};
    if (n + 1 < height || end_of_line_last) data += std::string(2, '\0');
  }
  return data + std::string("\0\x01", 2);
}

// 4-bit run-length data: each pair of pixels a run of two.
std::string runs_of_4(const Pixel& index, bool top_down) {
  std::string data;
  for (unsigned n = 0; n < height; ++n) {
    const unsigned y = top_down ? n : height - 1 - n;
    for (unsigned x = 0; x < width; x += 2) {
      const unsigned second = x + 1 < width ? index(x + 1, y) : 0;
      data += {static_cast<char>(x + 1 < width ? 2 : 1),
               static_cast<char>((index(x, y) << 4U) | second)};
    }
    data += std::string(2, '\0');
  }
  return data + std::string("\0\x01", 2);
}

KindCase run_length_bmp(const std::string& name, unsigned size, unsigned bits,
                        const std::string& data, const Picture& picture, bool top_down = false) {
  const Indexed made = indexed(bits);
  const int rows = top_down ? -static_cast<int>(height) : static_cast<int>(height);
  return {name,
          bmp(info_header(size, rows, bits, bits == 8 ? 1 : 2, 1U << bits), made.palette, data),
          picture, ""};
}

TEST(BmpKinds, RunLengthRowsRotateHoweverTheyRunAndEnd) {
  const Indexed eight = indexed(8);
  const Indexed four = indexed(4);
  // A jump past the last row ends the picture: the rest is index 0.
  Picture jumped = eight.picture;
  for (unsigned y = 0; y < height - 1; ++y) {
    for (unsigned x = 0; x < width; ++x) jumped.at(x, y) = eight.picture.pixels[0];
  }
  std::string jump;
  for (unsigned x = 0; x < width; ++x) jump += {'\x01', static_cast<char>(eight.index(x, 4))};
  jump += std::string("\0\x02\0\x05\x03\x09", 6);
  const KindCase cases[] = {
      run_length_bmp("bmp-h40-rle8-eol-eob.bmp", 40, 8, runs_of(eight.index, false, true),
                     eight.picture),
      run_length_bmp("bmp-h108-rle8-eol-eob.bmp", 108, 8, runs_of(eight.index, false, true),
                     eight.picture),
      run_length_bmp("bmp-h40-rle8-topdown.bmp", 40, 8, runs_of(eight.index, true, false),
                     eight.picture, true),
      run_length_bmp("bmp-h40-rle4-topdown.bmp", 40, 4, runs_of_4(four.index, true), four.picture,
                     true),
      run_length_bmp("bmp-h124-rle4.bmp", 124, 4, runs_of_4(four.index, false), four.picture),
      run_length_bmp("bmp-h40-rle8-jump-past-end.bmp", 40, 8, jump, jumped),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(BmpKinds, ABareDibRotatesAsTheBmpItWouldBe) {
  const Indexed eight = indexed(8);
  const Fields opaque = fields_of(bgrx, false);
  const Fields alpha = fields_of(bgra, true);
  const auto bare = [](const std::string& file) { return file.substr(14); };
  const KindCase cases[] = {
      {"dib-h40-pal8.dib",
       bare(bmp(info_header(40, height, 8, 0, 256), eight.palette, rows_of(8, eight.index))),
       eight.picture, ""},
      {"dib-h40-bf-xrgb8888.dib",
       bare(bmp(info_header(40, height, 32, 3), masks_of(bgrx, false), rows_of(32, opaque.word))),
       opaque.picture, ""},
      {"dib-h124-bf-argb8888.dib",
       bare(bmp(info_header(124, height, 32, 3, 0, bgra), "", rows_of(32, alpha.word))),
       alpha.picture, ""},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(BmpKinds, WhatFreeImageReadsNoWayOfIsRefusedWithWords) {
  const Indexed eight = indexed(8);
  const std::string pixels = rows_of(8, eight.index);
  const auto header = [](unsigned bits, unsigned compression) {
    return info_header(40, height, bits, compression, 1U << (bits <= 8 ? bits : 0));
  };
  std::string planes = header(8, 0);
  planes[12] = 3;
  std::string leftwards = header(8, 0);
  leftwards.replace(4, 4, le32(0xFFFFFFF9UL));
  std::string os2_huffman = le32(64) + info_header(40, height, 1, 3, 2).substr(4);
  os2_huffman.resize(64, '\0');
  // A literal run of a row and one more.
  std::string literal = std::string("\0\x08", 2) + std::string(8, '\x01');
  const auto line = [](const std::string& words) { return "Could not load INPUT: " + words; };
  const KindCase cases[] = {
      {"bmp-h40-pal2.bmp",
       bmp(header(2, 0), eight.palette.substr(0, 16), std::string(20, '\0')),
       {},
       line("FreeImage reads no BMP of 2 bits a pixel")},
      {"bmp-h124-jpeg.bmp",
       bmp(info_header(124, height, 0, 4), "", "\xFF\xD8\xFF\xD9"),
       {},
       line("FreeImage reads no BMP of JPEG data")},
      {"bmp-h124-png.bmp",
       bmp(info_header(124, height, 0, 5), "", "\x89PNG"),
       {},
       line("FreeImage reads no BMP of PNG data")},
      {"bmp-h66-pal8.bmp",
       bmp(info_header(124, height, 8).substr(0, 40) + std::string(26, '\0'), eight.palette, pixels)
           .replace(14, 4, le32(66)),
       {},
       line("FreeImage reads no BMP info header of 66 bytes")},
      {"bmp-h40-planes3.bmp",
       bmp(planes, eight.palette, pixels),
       {},
       line("FreeImage reads no BMP of 3 planes")},
      {"bmp-h40-width-negative.bmp",
       bmp(leftwards, eight.palette, pixels),
       {},
       line("FreeImage reads no BMP of negative width")},
      {"bmp-os2v2-huffman.bmp",
       bmp(os2_huffman, eight.palette.substr(0, 8), std::string(4, '\0')),
       {},
       line("FreeImage reads no BMP of Huffman-coded rows")},
      {"bmp-h40-pal4-rle8.bmp",
       bmp(header(4, 1), eight.palette.substr(0, 64), std::string("\0\x01", 2)),
       {},
       line("FreeImage reads no 4-bit BMP of 8-bit runs")},
      {"bmp-h40-pal8-bitfields.bmp",
       bmp(header(8, 3), eight.palette, pixels),
       {},
       line("FreeImage reads no 8-bit BMP of bit fields")},
      {"bmp-h40-rle8-literal-past-row.bmp",
       bmp(header(8, 1), eight.palette, literal + std::string("\0\x01", 2)),
       {},
       line("FreeImage misreads run-length BMP codes that cross a row's end")},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// An icon's image: its 40-byte header of twice the height, palette and XOR
// rows, then the AND mask, set where `transparent`.
std::string icon_image(unsigned bits, const std::string& palette, const std::string& rows,
                       const std::function<bool(unsigned x, unsigned y)>& transparent) {
  const std::string mask =
      rows_of(1, [&](unsigned x, unsigned y) { return transparent(x, y) ? 1U : 0U; });
  return info_header(40, 2 * height, bits) + palette + rows + mask;
}

std::string icon_file(unsigned type, unsigned bits, const std::string& image) {
  return le16(0) + le16(type) + le16(1) + std::string{static_cast<char>(width)} +
         static_cast<char>(height) + std::string(2, '\0') + le16(type == 2 ? 3 : 1) +
         le16(type == 2 ? 2 : bits) + le32(image.size()) + le32(22) + image;
}

bool corner(unsigned x, unsigned y) { return (x < 3 && y < 2) || x == width - 1; }

// An icon (type 1) or cursor (type 2) of `bits`, transparent at the corner.
KindCase masked_icon(const std::string& name, unsigned type, unsigned bits) {
  Picture picture;
  std::string palette;
  std::string rows;
  double tolerance = 0.5 / 255 + 1e-6;
  if (bits <= 8) {
    const Indexed made = indexed(bits);
    picture = made.picture;
    palette = made.palette;
    rows = rows_of(bits, made.index);
  } else {
    const Masks masks = bits == 16 ? Masks{0x7C00, 0x03E0, 0x001F, 0} : bgrx;
    const Fields made = fields_of(masks, false);
    picture = made.picture;
    rows = rows_of(bits, made.word);
    if (bits == 16) tolerance = five_bit_tolerance;
  }
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      if (corner(x, y)) picture.at(x, y)[3] = 0;
    }
  }
  return {name, icon_file(type, bits, icon_image(bits, palette, rows, corner)), picture, "",
          tolerance};
}

TEST(IcoKinds, AnIconsMaskMakesItsPixelsTransparent) {
  const Fields alpha = fields_of(bgra, true);
  const Indexed eight = indexed(8);
  // A 32-bit icon's alpha is its own; the mask is for those that cannot show it.
  KindCase own_alpha{"ico-bmp32-masked.ico",
                     icon_file(1, 32, icon_image(32, "", rows_of(32, alpha.word), corner)),
                     alpha.picture, ""};
  KindCase cut_mask{"ico-bmp8-mask-cut.ico",
                    icon_file(1, 8, icon_image(8, eight.palette, rows_of(8, eight.index), corner)),
                    eight.picture, ""};
  cut_mask.bytes.resize(cut_mask.bytes.size() - 4);
  const KindCase cases[] = {
      masked_icon("ico-bmp1-masked.ico", 1, 1),
      masked_icon("ico-bmp4-masked.ico", 1, 4),
      masked_icon("ico-bmp8-masked.ico", 1, 8),
      masked_icon("ico-bmp16-masked.ico", 1, 16),
      masked_icon("ico-bmp24-masked.ico", 1, 24),
      own_alpha,
      cut_mask,
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(IcoKinds, ACursorRotatesAsTheIconItHolds) {
  const Fields alpha = fields_of(bgra, true);
  const std::string empty = le16(0) + le16(2) + le16(0);
  const KindCase cases[] = {
      masked_icon("cur-bmp8-masked.cur", 2, 8),
      masked_icon("cur-bmp24-masked.cur", 2, 24),
      {"cur-bmp32.cur", icon_file(2, 32, icon_image(32, "", rows_of(32, alpha.word), corner)),
       alpha.picture, ""},
      {"cur-empty.cur", empty, {}, "Could not load INPUT: its directory lists no image"},
      {"ico-empty.ico",
       le16(0) + le16(1) + le16(0),
       {},
       "Could not load INPUT: its directory lists no image"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

}  // namespace
