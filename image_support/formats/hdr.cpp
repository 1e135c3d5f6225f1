// Radiance HDR: scan lines of 8 to 32767 pixels may be run-length coded as
// four channels behind a 4-byte mark; others FreeImage reads flat.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

Floor hdr_floor(ImageSource& /*source*/, const Claim& claim) {
  Floor floor;
  const std::uint64_t width = claim.width;
  if (width < 8 || width > 32767) {
    floor.least = times(times(width, claim.height), 4);
  } else {
    floor.least = times(claim.height, 4 + std::uint64_t{4} * 2 * ceil_div(width, hdr_run));
  }
  return floor;
}
