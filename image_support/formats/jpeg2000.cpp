// JPEG 2000, as a bare codestream (J2K) or in JP2 boxes: FreeImage reads no
// header alone, so the SIZ marker or the ihdr box is read here. There is
// no floor: a code block left out of every layer costs nothing.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

namespace {

// The SIZ marker segment at `at`: the reference grid less its offset, and
// the components' depth.
bool siz_claim(ImageSource& source, long long at, Claim& claim) {
  unsigned char size[40];
  if (!bytes_at(source, at, size, sizeof size) || size[0] != 0xFF || size[1] != 0x51) return false;
  const std::uint32_t width = big32(size + 6);
  const std::uint32_t height = big32(size + 10);
  const std::uint32_t left = big32(size + 14);
  const std::uint32_t top = big32(size + 18);
  if (left > width || top > height) return false;
  const unsigned components = std::min(std::max(big16(size + 38), 1U), 4U);
  unsigned char depth = 0;
  if (!bytes_at(source, at + 40, &depth, 1)) return false;
  claim.width = width - left;
  claim.height = height - top;
  claim.bpp = components * ((depth & 0x7FU) + 1 > 8 ? 16 : 8);
  return true;
}

}  // namespace

bool j2k_claim(ImageSource& source, Claim& claim) { return siz_claim(source, 2, claim); }

// The boxes, to the image header inside the header box, however many
// come before it.
bool jp2_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  auto end = static_cast<long long>(size_of(source));
  while (at + 8 <= end) {
    unsigned char box[16];
    if (!bytes_at(source, at, box, 8)) return false;
    std::uint64_t length = big32(box);
    long long header = 8;
    if (length == 1) {  // a 64-bit length follows the type
      if (!bytes_at(source, at + 8, box + 8, 8)) return false;
      length = big64(box + 8);
      header = 16;
    } else if (length == 0) {  // to the end of the file
      length = static_cast<std::uint64_t>(end - at);
    }
    if (length < static_cast<std::uint64_t>(header)) return false;
    if (std::equal(box + 4, box + 8, "jp2h")) {  // a superbox: look inside
      end = static_cast<long long>(std::min<std::uint64_t>(
          static_cast<std::uint64_t>(end), static_cast<std::uint64_t>(at) + length));
      at += header;
      continue;
    }
    if (std::equal(box + 4, box + 8, "ihdr")) {
      unsigned char ihdr[11];
      if (!bytes_at(source, at + header, ihdr, sizeof ihdr)) return false;
      claim.height = big32(ihdr);
      claim.width = big32(ihdr + 4);
      const unsigned components = std::min(std::max(big16(ihdr + 8), 1U), 4U);
      claim.bpp = components * ((ihdr[10] & 0x7FU) + 1 > 8 ? 16 : 8);
      return true;
    }
    if (length > static_cast<std::uint64_t>(end - at)) return false;
    at += static_cast<long long>(length);
  }
  return false;
}
