// GIF: FreeImage reads no header alone, so the first image's descriptor is
// read here; its floor is weighed against its own LZW sub-blocks, so that
// padding in comments or other blocks cannot make up for them.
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

// The first image's descriptor: its offset, and the bits of the colour
// table in force for it.
bool first_image(ImageSource& source, long long& at, unsigned& table_bits) {
  unsigned char screen[13];
  if (!bytes_at(source, 0, screen, sizeof screen) || screen[0] != 'G' || screen[1] != 'I' ||
      screen[2] != 'F') {
    return false;
  }
  at = 13;
  table_bits = (screen[10] & 0x80U) != 0 ? (screen[10] & 7U) + 1 : 0;
  if (table_bits != 0) at += 3LL << table_bits;
  for (;;) {
    unsigned char kind = 0;
    if (!bytes_at(source, at, &kind, 1)) return false;
    if (kind != 0x21) return kind == 0x2C;  // an image, or the trailer or no GIF
    at += 2;                                // an extension: its label, then sub-blocks
    std::uint64_t ignored = 0;
    if (!skip_sub_blocks(source, at, ignored)) return false;
  }
}

}  // namespace

bool gif_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  unsigned table_bits = 0;
  unsigned char image[10];
  if (!first_image(source, at, table_bits) || !bytes_at(source, at, image, sizeof image)) {
    return false;
  }
  if ((image[9] & 0x80U) != 0) table_bits = (image[9] & 7U) + 1;
  claim.width = little16(image + 5);
  claim.height = little16(image + 7);
  claim.bpp = table_bits <= 1 ? 1 : table_bits <= 4 ? 4 : 8;
  return true;
}

Floor gif_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  floor.least = std::uint64_t{claim.width} * claim.height / gif_lzw_best;
  long long at = 0;
  unsigned table_bits = 0;
  unsigned char image[10];
  if (!first_image(source, at, table_bits) || !bytes_at(source, at, image, sizeof image)) {
    return floor;
  }
  at += static_cast<long long>(sizeof image);
  if ((image[9] & 0x80U) != 0) at += 3LL << ((image[9] & 7U) + 1);
  at += 1;  // the LZW minimum code size
  floor.data = 0;
  skip_sub_blocks(source, at, floor.data);
  return floor;
}
