// SGI: FreeImage reads no header alone. The exact bytes of an uncompressed
// image after its 512-byte header; run-length rows may share their data,
// but not their offset tables.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

bool sgi_claim(ImageSource& source, Claim& claim) {
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header) != 474) return false;
  const unsigned bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  claim.width = big16(header + 6);
  claim.height = dimension >= 2 ? big16(header + 8) : 1;
  const unsigned channels = dimension >= 3 ? big16(header + 10) : 1;
  claim.bpp = std::min(std::max(channels, 1U), 4U) * 8 * bytes_per_channel;
  return true;
}

Floor sgi_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint64_t bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  const std::uint64_t width = big16(header + 6);
  const std::uint64_t height = dimension >= 2 ? big16(header + 8) : 1;
  const std::uint64_t channels = dimension >= 3 ? big16(header + 10) : 1;
  floor.least = header[2] == 1 ? 512 + 8 * height * channels
                               : 512 + width * height * channels * bytes_per_channel;
  return floor;
}
