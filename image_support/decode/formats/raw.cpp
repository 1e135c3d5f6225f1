// Camera raw: FreeImage reads it through LibRaw; turnpix weighs its claim against memory alone.
#include "format_readers.h"

// The row.
extern const FormatRow raw_row = {
    .format = FIF_RAW,
    .name = "RAW",
    .claim = library_header(),
    .floor = no_hook("each camera maker's layout is its own; the claim is weighed against memory"),
    .embedded = no_hook("FreeImage decodes the raw data, not the previews beside it"),
    .cut = CutShows::read_at_end,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = raw_decoding,
    .pages = no_hook(one_image),
};
