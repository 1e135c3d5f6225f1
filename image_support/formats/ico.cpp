// ICO: FreeImage reads the first icon the directory lists: a PNG, or a
// BITMAPINFOHEADER whose height counts the AND mask too, its palette and
// its rows of XOR bits padded to 4 bytes, read as one block. The AND mask
// it reads only when asked to make alpha, which turnpix does not ask.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

Floor ico_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char entry[16];
  if (!bytes_at(source, 6, entry, sizeof entry)) return floor;
  const std::uint64_t offset = little32(entry + 12);
  unsigned char header[40];
  if (!bytes_at(source, static_cast<long long>(offset), header, sizeof header)) {
    floor.least = plus(offset, sizeof header);
    return floor;
  }
  if (header[0] == 0x89 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G') {
    // The PNG's rows, deflated at best; FreeImage reads it to its own end,
    // whatever the directory says of its size.
    floor.least = png_filtered_bytes(header + 16) / deflate_best;
    return floor;
  }
  const auto width = static_cast<std::int32_t>(little32(header + 4));
  const auto height = static_cast<std::int32_t>(little32(header + 8)) / 2;
  const unsigned bits = little16(header + 14);
  if (width <= 0 || height <= 0) return floor;
  const std::uint64_t palette = bits <= 8 ? (std::uint64_t{4} << bits) : 0;
  const std::uint64_t rows = times(ceil_div(times(static_cast<std::uint64_t>(width), bits), 32) * 4,
                                   static_cast<std::uint64_t>(height));
  floor.least = plus(plus(offset + sizeof header, palette), rows);
  return floor;
}
