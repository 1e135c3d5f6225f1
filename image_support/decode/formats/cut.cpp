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

// The row.
extern const FormatRow cut_row = {
    .format = FIF_CUT,
    .name = "CUT",
    .claim = library_header(),
    .floor = cut_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
