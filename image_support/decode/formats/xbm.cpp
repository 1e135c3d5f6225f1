// XBM: FreeImage reads no header alone. The sides are the defines before
// the bits' opening brace; each byte of bits is a hexadecimal number of at
// least one digit and a separator.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes.h"
#include "format_readers.h"
#include "text_formats.h"

bool xbm_claim(ImageSource& source, Claim& claim) {
  const std::string start = text_up_to(source, '{');
  const auto number_after = [&start](const char* name, unsigned& value) {
    const std::size_t at = start.find(name);
    if (at == std::string::npos) return false;
    // A side past what an unsigned holds is taken at the most it holds.
    const unsigned long long read =
        std::strtoull(start.c_str() + at + std::strlen(name), nullptr, 10);
    value = static_cast<unsigned>(std::min<unsigned long long>(read, UINT_MAX));
    return true;
  };
  if (!number_after("_width ", claim.width) || !number_after("_height ", claim.height)) {
    return false;
  }
  claim.bpp = 1;
  return true;
}

Floor xbm_floor(ImageSource& /*source*/, const Claim& claim) {
  Floor floor;
  floor.least = times(ceil_div(claim.width, 8), std::uint64_t{claim.height} * 2);
  return floor;
}

// The row.
extern const FormatRow xbm_row = {
    .format = FIF_XBM,
    .name = "XBM",
    .claim = our_reader(xbm_claim),
    .floor = xbm_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
