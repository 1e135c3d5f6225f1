// GIF: FreeImage reads no header alone, so the first image's descriptor is
// read here; its floor is weighed against its own LZW sub-blocks, so that
// padding in comments or other blocks cannot make up for them. FreeImage
// gives the first frame at its own size; a frame that does not fill the
// logical screen is put on it (gif_mend), and the claim is the screen's.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

// Skips a run of sub-blocks at `at` to the empty one that ends them; the
// bytes they hold are added to `held`. False where the file ends first.
bool skip_sub_blocks(ImageSource& source, long long& at, std::uint64_t& held) {
  for (;;) {
    unsigned char length = 0;
    if (!bytes_at(source, at, &length, 1)) return false;
    at += 1 + length;
    if (length == 0) return true;
    held += length;
  }
}

struct Screen {
  unsigned width = 0;
  unsigned height = 0;
  unsigned table_bits = 0;  // of the global colour table, 0 for none
};

bool read_screen(ImageSource& source, Screen& screen) {
  unsigned char header[13];
  if (!bytes_at(source, 0, header, sizeof header) || header[0] != 'G' || header[1] != 'I' ||
      header[2] != 'F') {
    return false;
  }
  screen.width = little16(header + 6);
  screen.height = little16(header + 8);
  screen.table_bits = (header[10] & 0x80U) != 0 ? (header[10] & 7U) + 1 : 0;
  return true;
}

long long after_screen(const Screen& screen) {
  return 13 + (screen.table_bits != 0 ? 3LL << screen.table_bits : 0);
}

// The first image's descriptor: its offset, after the extensions before it.
bool first_image(ImageSource& source, const Screen& screen, long long& at) {
  at = after_screen(screen);
  for (;;) {
    unsigned char kind = 0;
    if (!bytes_at(source, at, &kind, 1)) return false;
    if (kind != 0x21) return kind == 0x2C;  // an image, or the trailer or no GIF
    at += 2;                                // an extension: its label, then sub-blocks
    std::uint64_t ignored = 0;
    if (!skip_sub_blocks(source, at, ignored)) return false;
  }
}

// The first frame: where it stands on the screen, its size, the bits of the
// colour table in force for it, and where its LZW data starts.
struct Frame {
  unsigned left = 0;
  unsigned top = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned table_bits = 0;
  long long data = 0;  // its LZW minimum code size, then the sub-blocks
};

bool read_first_frame(ImageSource& source, Screen& screen, Frame& frame) {
  long long at = 0;
  unsigned char image[10];
  if (!read_screen(source, screen) || !first_image(source, screen, at) ||
      !bytes_at(source, at, image, sizeof image)) {
    return false;
  }
  frame.left = little16(image + 1);
  frame.top = little16(image + 3);
  frame.width = little16(image + 5);
  frame.height = little16(image + 7);
  const bool local = (image[9] & 0x80U) != 0;
  frame.table_bits = local ? (image[9] & 7U) + 1 : screen.table_bits;
  frame.data = at + static_cast<long long>(sizeof image) + (local ? 3LL << frame.table_bits : 0);
  return true;
}

unsigned bpp_of(unsigned table_bits) { return table_bits <= 1 ? 1 : table_bits <= 4 ? 4 : 8; }

// The picture the first frame makes: the logical screen, grown to hold the
// frame where it reaches past it, as other readers show it. None (0 x 0)
// where the frame alone is the picture, or holds no pixel.
struct Canvas {
  unsigned width = 0;
  unsigned height = 0;
};

Canvas canvas_of(const Screen& screen, const Frame& frame) {
  if (frame.width == 0 || frame.height == 0) return {};
  const Canvas canvas{std::max(screen.width, frame.left + frame.width),
                      std::max(screen.height, frame.top + frame.height)};
  if (canvas.width == frame.width && canvas.height == frame.height) return {};
  return canvas;
}

// FreeImage's index of (x, y) from the top of a palette image of `bpp` bits.
unsigned index_at(const BYTE* row, unsigned x, unsigned bpp) {
  if (bpp == 8) return row[x];
  const unsigned per_byte = 8 / bpp;
  const unsigned shift = 8 - bpp * (x % per_byte + 1);
  return (row[x / per_byte] >> shift) & ((1U << bpp) - 1);
}

// What stands where the frame does not: transparent where the frame has a
// transparent index, else the screen's background colour, opaque.
RGBQUAD background_of(FIBITMAP* frame) {
  RGBQUAD colour{0, 0, 0, 0};
  if (FreeImage_IsTransparent(frame) != FALSE) return colour;
  if (FreeImage_HasBackgroundColor(frame) != FALSE) FreeImage_GetBackgroundColor(frame, &colour);
  colour.rgbReserved = 255;
  return colour;
}

// The frame, as FreeImage read it, on a canvas of 32 bits: one pass over
// the canvas. Null where the frame is not the palette image it reads.
FIBITMAP* frame_on_canvas(FIBITMAP* frame, const Frame& place, const Canvas& canvas) {
  const unsigned bpp = FreeImage_GetBPP(frame);
  const RGBQUAD* palette = FreeImage_GetPalette(frame);
  if ((bpp != 1 && bpp != 4 && bpp != 8) || palette == nullptr ||
      FreeImage_GetWidth(frame) != place.width || FreeImage_GetHeight(frame) != place.height) {
    return nullptr;
  }
  FIBITMAP* result =
      FreeImage_Allocate(static_cast<int>(canvas.width), static_cast<int>(canvas.height), 32,
                         FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  if (result == nullptr) return nullptr;
  const unsigned colours = FreeImage_GetColorsUsed(frame);
  const unsigned transparent_count = FreeImage_GetTransparencyCount(frame);
  const BYTE* alpha = FreeImage_GetTransparencyTable(frame);
  const RGBQUAD background = background_of(frame);
  for (unsigned y = 0; y < canvas.height; ++y) {
    auto* out = reinterpret_cast<RGBQUAD*>(
        FreeImage_GetScanLine(result, static_cast<int>(canvas.height - 1 - y)));
    const bool in_rows = y >= place.top && y - place.top < place.height;
    const BYTE* row =
        in_rows ? FreeImage_GetScanLine(frame, static_cast<int>(place.height - 1 - (y - place.top)))
                : nullptr;
    for (unsigned x = 0; x < canvas.width; ++x) {
      if (row == nullptr || x < place.left || x - place.left >= place.width) {
        out[x] = background;
        continue;
      }
      const unsigned index = index_at(row, x - place.left, bpp);
      out[x] = index < colours ? palette[index] : RGBQUAD{0, 0, 0, 0};
      out[x].rgbReserved = alpha != nullptr && index < transparent_count ? alpha[index] : 255;
    }
  }
  FreeImage_CloneMetadata(result, frame);
  return result;
}

}  // namespace

bool gif_claim(ImageSource& source, Claim& claim) {
  Screen screen;
  Frame frame;
  if (!read_first_frame(source, screen, frame)) return false;
  const Canvas canvas = canvas_of(screen, frame);
  if (canvas.width != 0) {
    claim = {canvas.width, canvas.height, 32};
    return true;
  }
  claim.width = frame.width;
  claim.height = frame.height;
  claim.bpp = bpp_of(frame.table_bits);
  return true;
}

// The frame's own pixels, whatever the canvas they stand on.
Floor gif_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  Screen screen;
  Frame frame;
  if (!read_first_frame(source, screen, frame)) {
    floor.least = std::uint64_t{claim.width} * claim.height / gif_lzw_best;
    return floor;
  }
  floor.least = std::uint64_t{frame.width} * frame.height / gif_lzw_best;
  long long at = frame.data + 1;  // past the LZW minimum code size
  floor.data = 0;
  skip_sub_blocks(source, at, floor.data);
  return floor;
}

// FreeImage's reader walks every block of the file before it decodes the
// first frame, and fails on a stray byte between blocks, another file run on
// behind this one, or a later frame cut short: from the first block it
// would fail on, once the first frame is whole, the library is shown the
// trailer instead.
bool gif_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  Screen screen;
  Frame frame;
  if (!read_first_frame(source, screen, frame)) return false;
  long long at = frame.data + 1;
  std::uint64_t ignored = 0;
  if (!skip_sub_blocks(source, at, ignored)) return false;
  for (;;) {
    const long long block = at;
    unsigned char kind = 0;
    bool whole = bytes_at(source, at, &kind, 1);
    if (whole && kind == 0x3B) return false;
    if (whole && kind == 0x2C) {
      unsigned char image[10];
      whole = bytes_at(source, at, image, sizeof image);
      at += static_cast<long long>(sizeof image) + 1;
      if (whole && (image[9] & 0x80U) != 0) at += 3LL << ((image[9] & 7U) + 1);
    } else if (whole && kind == 0x21) {
      at += 2;
    } else {
      whole = false;
    }
    if (!whole || !skip_sub_blocks(source, at, ignored)) {
      static const unsigned char trailer[] = {0x3B};
      splice_image_source(source, block, static_cast<long long>(size_of(source)) - block, trailer,
                          sizeof trailer);
      return false;
    }
  }
}

// The frame's LZW table is 4 MiB, which the base covers; a frame put on its
// canvas is held beside it.
std::uint64_t gif_decoding(ImageSource& source, const Claim& /*claim*/) {
  Screen screen;
  Frame frame;
  if (!read_first_frame(source, screen, frame) || canvas_of(screen, frame).width == 0) return 0;
  return std::uint64_t{(frame.width + 3U) & ~3U} * frame.height;
}

FIBITMAP* gif_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict) {
  Screen screen;
  Frame frame;
  if (!read_first_frame(source, screen, frame)) return image;
  const Canvas canvas = canvas_of(screen, frame);
  if (canvas.width == 0) return image;
  FIBITMAP* result = frame_on_canvas(image, frame, canvas);
  FreeImage_Unload(image);
  if (result == nullptr) verdict.misread = "its first frame could not be put on its canvas";
  return result;
}

// Every image in the file, each a frame: FreeImage reads the first.
PageCount gif_frames(ImageSource& source) {
  ImageSource own = own_bytes(source);
  Screen screen;
  if (!read_screen(own, screen)) return {};
  PageCount frames{0, "frames"};
  std::uint64_t ignored = 0;
  for (long long at = after_screen(screen);;) {
    unsigned char kind = 0;
    if (!bytes_at(own, at, &kind, 1)) break;
    if (kind == 0x21) {  // an extension: its label, then sub-blocks
      at += 2;
      if (!skip_sub_blocks(own, at, ignored)) break;
      continue;
    }
    unsigned char descriptor[10];
    if (kind != 0x2C || !bytes_at(own, at, descriptor, sizeof descriptor)) break;
    ++frames.count;
    // Its colour table, the LZW code size, then its data's sub-blocks.
    const unsigned packed = descriptor[9];
    at += 10 + ((packed & 0x80U) != 0 ? 3LL << ((packed & 7U) + 1) : 0) + 1;
    if (!skip_sub_blocks(own, at, ignored)) break;
  }
  return frames;
}

// The row.
extern const FormatRow gif_row = {
    .format = FIF_GIF,
    .name = "GIF",
    .claim = our_reader(gif_claim),
    .floor = gif_floor,
    .embedded = no_hook("FreeImage decodes the first frame alone; it and its canvas are the claim"),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    // Not metadata: the blocks after the first frame, where it would fail on them.
    .conceal = gif_conceal,
    .misread = no_hook(mended_after),
    .mend = gif_mend,
    .decoding = gif_decoding,
    .pages = gif_frames,
};
