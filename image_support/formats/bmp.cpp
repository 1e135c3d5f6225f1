// BMP: the exact pixel bytes of an uncompressed or bit-field image, rows
// padded to 4 bytes, after the file and info headers. Run-length BMPs may
// skip pixels; JPEG and PNG inside have floors of their own, not weighed.
#include <algorithm>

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

// FreeImage's 8-bit run-length reader stops once its rows are full and calls
// that a failure unless the end-of-bitmap code came: a BMP whose last row
// ends with an end-of-line code before it, as ImageMagick writes them, would
// not load. That end-of-line is shown as end-of-bitmap, which means the same
// there. The walk is the reader's: a run is cut off at the row's end, and
// of an absolute run longer than what is left of the row it reads only what
// fits (and the pad byte), the rest taken for codes.
bool bmp_conceal(ImageSource& source) {
  unsigned char header[34];
  if (!bytes_at(source, 0, header, sizeof header) || header[0] != 'B' || header[1] != 'M') {
    return false;
  }
  constexpr std::uint32_t run_length_8 = 1;
  // The Windows header alone: FreeImage reads the others' pixels otherwise.
  if (little32(header + 14) != 40 || little16(header + 28) != 8 ||
      little32(header + 30) != run_length_8) {
    return false;
  }
  const auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(little32(header + 18)));
  const auto signed_height =
      static_cast<std::int64_t>(static_cast<std::int32_t>(little32(header + 22)));
  const std::int64_t height = signed_height < 0 ? -signed_height : signed_height;
  ForwardBytes bytes(source, little32(header + 10));
  std::int64_t row = 0;
  std::int64_t column = 0;
  while (row < height) {
    unsigned char code = 0;
    if (!bytes.next(code)) return false;
    if (code != 0) {  // a run: its count, then the index it repeats
      const std::int64_t count = std::min<std::int64_t>(code, width - column);
      if (count < 0) return false;
      bytes.skip(1);
      column += count;
      continue;
    }
    if (!bytes.next(code)) return false;
    if (code == 0) {  // the end of a row
      column = 0;
      if (++row == height) {
        const unsigned char end_of_bitmap = 1;
        return patch_image_source(source, static_cast<long long>(bytes.at() - 1), &end_of_bitmap,
                                  1);
      }
    } else if (code == 1) {  // the end, as the reader wants it
      return false;
    } else if (code == 2) {  // a jump right and down
      unsigned char right = 0;
      unsigned char down = 0;
      if (!bytes.next(right) || !bytes.next(down)) return false;
      column += right;
      row += down;
    } else {  // that many indices as they are, to a whole word
      const std::int64_t count = std::min<std::int64_t>(code, width - column);
      if (count <= 0) return false;
      bytes.skip(static_cast<std::uint64_t>(count) + (code & 1U));
      column += code;
    }
  }
  return false;
}
