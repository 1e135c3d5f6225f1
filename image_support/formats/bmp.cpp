// BMP: the exact pixel bytes of an uncompressed or bit-field image, rows
// padded to 4 bytes, after the file and info headers. Run-length BMPs may
// skip pixels; JPEG and PNG inside have floors of their own, not weighed.
#include "bytes.h"
#include "format_readers.h"

Floor bmp_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[34];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint32_t info_size = little32(header + 14);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  if (info_size == 12) {  // OS/2 1.x: never compressed
    width = little16(header + 18);
    height = little16(header + 20);
    bits = little16(header + 24);
  } else if (info_size >= 40) {
    // A negative height stands rows top down.
    const auto signed_width = static_cast<std::int32_t>(little32(header + 18));
    const auto signed_height =
        static_cast<std::int64_t>(static_cast<std::int32_t>(little32(header + 22)));
    width = signed_width < 0 ? 0 : static_cast<std::uint64_t>(signed_width);
    height = static_cast<std::uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    bits = little16(header + 28);
    compression = little32(header + 30);
  } else {
    return floor;
  }
  if (compression != 0 && compression != 3 && compression != 6) return floor;
  floor.least =
      plus(14 + std::uint64_t{info_size}, times(ceil_div(times(width, bits), 32) * 4, height));
  return floor;
}
