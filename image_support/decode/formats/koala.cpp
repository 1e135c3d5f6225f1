// KOALA (Commodore 64 Koala Painter): always 320 x 200 pixels of 4 bits in
// 10001 bytes, behind a two-byte load address where it is 0x6000; FreeImage
// reads it as one block, whatever the file holds.
#include "bytes.h"
#include "format_readers.h"

namespace {
constexpr std::uint64_t picture_bytes = 10001;
}

bool koala_claim(ImageSource& /*source*/, Claim& claim) {
  claim.width = 320;
  claim.height = 200;
  claim.bpp = 4;
  return true;
}

Floor koala_floor(ImageSource& source, const Claim& /*claim*/) {
  unsigned char address[2] = {};
  const bool loads_at_6000 =
      bytes_at(source, 0, address, sizeof address) && address[0] == 0x00 && address[1] == 0x60;
  Floor floor;
  floor.least = picture_bytes + (loads_at_6000 ? 2 : 0);
  return floor;
}

// The row.
extern const FormatRow koala_row = {
    .format = FIF_KOALA,
    .name = "KOALA",
    .claim = fixed_size(koala_claim),
    .floor = koala_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
