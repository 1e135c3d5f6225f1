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
