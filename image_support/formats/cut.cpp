// Dr. Halo CUT: 8 bytes of header, then run-length rows; a run, a count
// byte and a value, stands for at most 127 pixels, and FreeImage's reader
// lets no run cross the end of a row.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

Floor cut_floor(ImageSource& /*source*/, const Claim& claim) {
  Floor floor;
  floor.least = plus(8, times(claim.height, 2 * ceil_div(claim.width, cut_run)));
  return floor;
}
