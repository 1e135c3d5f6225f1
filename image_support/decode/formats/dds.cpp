// DDS: FreeImage reads no header alone. It reads uncompressed RGB row by
// row and DXT1, DXT3 and DXT5 a row of 4 x 4 blocks at a time (8 bytes a
// block for DXT1, 16 for the others), after the 128-byte header.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

namespace {

constexpr std::uint32_t flag_fourcc = 0x4;
constexpr std::uint32_t flag_rgb = 0x40;
constexpr long long header_size = 128;

struct DdsHeader {
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t flags = 0;  // the pixel format's
  unsigned char fourcc[4] = {};
  std::uint32_t rgb_bits = 0;
};

bool read_header(ImageSource& source, DdsHeader& header) {
  unsigned char bytes[92];
  if (!bytes_at(source, 0, bytes, 20) || !std::equal(bytes, bytes + 4, "DDS ")) return false;
  header.height = little32(bytes + 12);
  header.width = little32(bytes + 16);
  if (bytes_at(source, 0, bytes, sizeof bytes)) {
    header.flags = little32(bytes + 80);
    std::copy(bytes + 84, bytes + 88, header.fourcc);
    header.rgb_bits = little32(bytes + 88);
  }
  return true;
}

}  // namespace

bool dds_claim(ImageSource& source, Claim& claim) {
  DdsHeader header;
  if (!read_header(source, header)) return false;
  claim.height = header.height;
  claim.width = header.width;
  const bool rgb = (header.flags & flag_rgb) != 0;
  claim.bpp = rgb && (header.rgb_bits == 24 || header.rgb_bits == 32) ? header.rgb_bits
              : rgb && header.rgb_bits == 16                          ? 24
                                                                      : 32;
  return true;
}

// FreeImage reads a 16-bit row as 24 bits' worth and steps back by the
// difference, so the last row's read runs past a whole file's end once.
CutShows dds_cut(ImageSource& source) {
  DdsHeader header;
  return read_header(source, header) && (header.flags & flag_rgb) != 0 && header.rgb_bits == 16
             ? CutShows::read_at_end
             : CutShows::short_read;
}

Floor dds_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  DdsHeader header;
  if (!read_header(source, header)) return floor;
  const std::uint64_t blocks = times(ceil_div(claim.width, 4), ceil_div(claim.height, 4));
  if ((header.flags & flag_rgb) != 0) {
    floor.least =
        plus(header_size, times(ceil_div(times(claim.width, header.rgb_bits), 8), claim.height));
  } else if ((header.flags & flag_fourcc) == 0 ||
             std::equal(header.fourcc, header.fourcc + 4, "DXT1")) {
    floor.least = plus(header_size, times(blocks, 8));
  } else if (std::equal(header.fourcc, header.fourcc + 4, "DXT3") ||
             std::equal(header.fourcc, header.fourcc + 4, "DXT5")) {
    floor.least = plus(header_size, times(blocks, 16));
  }
  // Other compressions FreeImage does not read, and fails on itself.
  return floor;
}

namespace {

constexpr long long height_at = 12;
constexpr long long width_at = 16;

// DXT1, DXT3 or DXT5: 1, 3 or 5; else 0.
int dxt_of(const DdsHeader& header) {
  if ((header.flags & flag_rgb) != 0 || (header.flags & flag_fourcc) == 0) return 0;
  if (std::equal(header.fourcc, header.fourcc + 4, "DXT1")) return 1;
  if (std::equal(header.fourcc, header.fourcc + 4, "DXT3")) return 3;
  if (std::equal(header.fourcc, header.fourcc + 4, "DXT5")) return 5;
  return 0;
}

std::uint32_t to_blocks(std::uint32_t side) { return side > 0xFFFFFFFCU ? side : (side + 3) & ~3U; }

// A colour of 5-6-5 bits as FreeImage widens it.
struct Rgb {
  unsigned r, g, b;
};

Rgb widened(unsigned word) {
  const unsigned r = (word >> 11U) & 0x1FU;
  const unsigned g = (word >> 5U) & 0x3FU;
  const unsigned b = word & 0x1FU;
  return Rgb{(r << 3U) | (r >> 2U), (g << 2U) | (g >> 4U), (b << 3U) | (b >> 2U)};
}

// FreeImage decodes the colour of DXT3 and DXT5 blocks as it does DXT1's,
// where a first colour no greater than the second means three colours and
// black: these always hold four. The pixels of such blocks that take the
// third or fourth colour are given the colour they mean; alpha stays.
void four_colours_again(ImageSource& source, FIBITMAP* image) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned across = width / 4;
  ForwardBytes bytes(source, header_size);
  for (unsigned by = 0; by < height / 4; ++by) {
    for (unsigned bx = 0; bx < across; ++bx) {
      unsigned char block[16];
      for (unsigned char& b : block) {
        if (!bytes.next(b)) return;
      }
      const unsigned first = little16(block + 8);
      const unsigned second = little16(block + 10);
      if (first > second) continue;
      const Rgb c0 = widened(first);
      const Rgb c1 = widened(second);
      const Rgb third{(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3};
      const Rgb fourth{(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3};
      for (unsigned y = 0; y < 4; ++y) {
        BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - (4 * by + y)));
        for (unsigned x = 0; x < 4; ++x) {
          const unsigned index = (block[12 + y] >> (2 * x)) & 3U;
          if (index < 2) continue;
          const Rgb& colour = index == 2 ? third : fourth;
          BYTE* pixel = row + std::size_t{4} * (4 * bx + x);
          pixel[FI_RGBA_RED] = static_cast<BYTE>(colour.r);
          pixel[FI_RGBA_GREEN] = static_cast<BYTE>(colour.g);
          pixel[FI_RGBA_BLUE] = static_cast<BYTE>(colour.b);
        }
      }
    }
  }
}

}  // namespace

// FreeImage takes a DXT image's sides down to whole blocks, and then reads
// rows of as many blocks as that leaves, so a side of other than a multiple
// of 4 slides every row of blocks after the first. Shown the sides up to
// whole blocks, it reads every block; dds_mend cuts the picture back.
bool dds_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  DdsHeader header;
  if (!read_header(source, header) || dxt_of(header) == 0) return false;
  if (header.width % 4 == 0 && header.height % 4 == 0) return false;
  const std::uint32_t width = to_blocks(header.width);
  const std::uint32_t height = to_blocks(header.height);
  const unsigned char sides[8] = {
      static_cast<unsigned char>(height),        static_cast<unsigned char>(height >> 8U),
      static_cast<unsigned char>(height >> 16U), static_cast<unsigned char>(height >> 24U),
      static_cast<unsigned char>(width),         static_cast<unsigned char>(width >> 8U),
      static_cast<unsigned char>(width >> 16U),  static_cast<unsigned char>(width >> 24U)};
  return patch_image_source(source, height_at, sides, 4) &&
         patch_image_source(source, width_at, sides + 4, 4);
}

// The pixel formats FreeImage decodes: RGB with or without alpha, DXT1, DXT3
// and DXT5; it returns no image for any other, without a word.
const char* dds_misread(ImageSource& source) {
  DdsHeader header;
  if (!read_header(source, header)) return nullptr;
  if ((header.flags & flag_rgb) != 0 || dxt_of(header) != 0) return nullptr;
  // A file too small for its claim is refused for that first.
  Claim claim;
  if (dds_claim(source, claim) && size_of(source) < dds_floor(source, claim).least) return nullptr;
  return "FreeImage reads no DDS of this pixel format";
}

FIBITMAP* dds_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  DdsHeader header;
  if (!read_header(own, header) || dxt_of(header) == 0) return image;
  if (dxt_of(header) != 1) four_colours_again(own, image);
  if (FreeImage_GetWidth(image) == header.width && FreeImage_GetHeight(image) == header.height) {
    return image;
  }
  FIBITMAP* cut =
      FreeImage_Copy(image, 0, 0, static_cast<int>(header.width), static_cast<int>(header.height));
  FreeImage_Unload(image);
  return cut;
}

// The row.
extern const FormatRow dds_row = {
    .format = FIF_DDS,
    .name = "DDS",
    .claim = our_reader(dds_claim),
    .floor = dds_floor,
    .embedded = no_hook("FreeImage decodes the first surface alone, no mipmaps"),
    .cut = dds_cut,
    .words = no_hook(shows_in_reads),
    .conceal = dds_conceal,
    .misread = dds_misread,
    .mend = dds_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook("FreeImage reads its first surface; its mipmaps are that picture, smaller"),
};
