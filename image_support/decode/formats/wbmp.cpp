// WBMP: FreeImage reads no header alone. A bit a pixel, rows whole bytes.
#include "bytes.h"
#include "format_readers.h"

namespace {

// A multi-byte integer at `at`: 7 bits a byte, the high bit to go on.
bool wbmp_integer(ImageSource& source, long long& at, std::uint32_t& value) {
  value = 0;
  for (int count = 0; count < 5; ++count) {
    unsigned char part = 0;
    if (!bytes_at(source, at++, &part, 1)) return false;
    value = (value << 7U) | (part & 0x7FU);
    if ((part & 0x80U) == 0) return true;
  }
  return false;
}

}  // namespace

bool wbmp_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  std::uint32_t type = 0;
  unsigned char fixed = 0;
  if (!wbmp_integer(source, at, type) || type != 0 || !bytes_at(source, at++, &fixed, 1)) {
    return false;
  }
  // Extension headers, while their bytes' high bits say more follow.
  for (unsigned char extension = fixed; (extension & 0x80U) != 0;) {
    if (!bytes_at(source, at++, &extension, 1)) return false;
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!wbmp_integer(source, at, width) || !wbmp_integer(source, at, height)) return false;
  claim.width = width;
  claim.height = height;
  claim.bpp = 1;
  return true;
}

Floor wbmp_floor(ImageSource& /*source*/, const Claim& claim) {
  Floor floor;
  floor.least = times(ceil_div(claim.width, 8), claim.height);
  return floor;
}

// The row.
extern const FormatRow wbmp_row = {
    .format = FIF_WBMP,
    .name = "WBMP",
    .claim = our_reader(wbmp_claim),
    .floor = wbmp_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
