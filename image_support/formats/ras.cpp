// Sun raster: rows padded to 16 bits after the header and the colour map;
// the byte encoding codes at best 256 bytes in three.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

Floor ras_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[32];
  if (!bytes_at(source, 0, header, sizeof header) || big32(header) != 0x59A66A95U) return floor;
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

// FreeImage pads a row to 16 bits by the width alone, so at 32 bits a row
// of odd width gains a byte that is not there, and every row after it moves.
const char* ras_misread(ImageSource& source) {
  unsigned char header[16];
  if (!bytes_at(source, 0, header, sizeof header) || big32(header) != 0x59A66A95U) return nullptr;
  return big32(header + 12) == 32 && big32(header + 4) % 2 != 0
             ? "FreeImage misreads 32-bit rows of odd width"
             : nullptr;
}
