// Sun raster: rows padded to 16 bits after the header and the colour map;
// the byte encoding codes at best 256 bytes in three.
#include <algorithm>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

constexpr std::uint32_t magic = 0x59A66A95U;
constexpr long long map_type_at = 27;  // the low byte of the big-endian field
constexpr std::uint32_t no_map = 0;
constexpr std::uint32_t equal_rgb = 1;
constexpr std::uint32_t raw_map = 2;

struct Header {
  std::uint32_t width = 0;
  std::uint32_t depth = 0;
  std::uint32_t map_type = 0;
  std::uint32_t map_length = 0;
};

bool read_header(ImageSource& source, Header& header) {
  unsigned char bytes[32];
  if (!bytes_at(source, 0, bytes, sizeof bytes) || big32(bytes) != magic) return false;
  header.width = big32(bytes + 4);
  header.depth = big32(bytes + 12);
  header.map_type = big32(bytes + 24);
  header.map_length = big32(bytes + 28);
  return true;
}

// FreeImage takes a map of red, green and blue planes only where it holds
// fewer colours than the depth can index, and fails on a full one; beside
// 24 or 32 bits it writes the map to a palette the image does not have.
// Shown as a raw map, which it passes over, it reads the pixels; ras_mend
// reads the map.
bool map_kept_from_library(const Header& header) {
  if (header.map_type != equal_rgb || header.map_length == 0) return false;
  return header.depth > 8 || header.map_length / 3 >= (1U << header.depth);
}

}  // namespace

Floor ras_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[32];
  if (!bytes_at(source, 0, header, sizeof header) || big32(header) != magic) return floor;
  const std::uint64_t width = big32(header + 4);
  const std::uint64_t height = big32(header + 8);
  const std::uint64_t depth = big32(header + 12);
  const std::uint64_t type = big32(header + 20);
  const std::uint64_t map = big32(header + 28);
  const std::uint64_t row = ceil_div(times(width, depth), 16) * 2;
  const std::uint64_t raw = times(row, height);
  floor.least = plus(32 + map, type == 2 ? times(ceil_div(raw, ras_run), 3) : raw);
  return floor;
}

bool ras_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  Header header;
  if (!read_header(source, header) || !map_kept_from_library(header)) return false;
  const auto raw = static_cast<unsigned char>(raw_map);
  return patch_image_source(source, map_type_at, &raw, 1);
}

// FreeImage pads a row to 16 bits by the width alone, so at 32 bits a row
// of odd width gains a byte that is not there, and every row after it moves.
const char* ras_misread(ImageSource& source) {
  unsigned char header[16];
  if (!bytes_at(source, 0, header, sizeof header) || big32(header) != magic) return nullptr;
  return big32(header + 12) == 32 && big32(header + 4) % 2 != 0
             ? "FreeImage misreads 32-bit rows of odd width"
             : nullptr;
}

// The palette as the file means it: a bit a pixel with no map is white on
// black, 1 for black, where FreeImage makes 1 white; a map kept from the
// library (ras_conceal) is read here, its planes each a third of its length.
FIBITMAP* ras_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  Header header;
  RGBQUAD* palette = FreeImage_GetPalette(image);
  if (!read_header(own, header) || palette == nullptr) return image;
  if (header.depth == 1 && header.map_type == no_map) {
    palette[0] = RGBQUAD{255, 255, 255, 0};
    palette[1] = RGBQUAD{0, 0, 0, 0};
    return image;
  }
  if (!map_kept_from_library(header)) return image;
  const std::uint32_t plane = header.map_length / 3;
  const std::uint32_t colours = std::min(plane, 1U << header.depth);
  unsigned char red[256];
  unsigned char green[256];
  unsigned char blue[256];
  if (!bytes_at(own, 32, red, colours) || !bytes_at(own, 32 + plane, green, colours) ||
      !bytes_at(own, 32 + 2LL * plane, blue, colours)) {
    return image;
  }
  for (std::uint32_t i = 0; i < colours; ++i) palette[i] = RGBQUAD{blue[i], green[i], red[i], 0};
  return image;
}

// The row.
extern const FormatRow ras_row = {
    .format = FIF_RAS,
    .name = "RAS",
    .claim = library_header(),
    .floor = ras_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = ras_conceal,
    .misread = ras_misread,
    .mend = ras_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
