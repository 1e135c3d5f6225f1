// JPEG-XR: FreeImage reads it through jxrlib; turnpix weighs its claim against memory alone.
#include "format_readers.h"

// The row.
extern const FormatRow jxr_row = {
    .format = FIF_JXR,
    .name = "JPEG-XR",
    .claim = library_header(),
    .floor = no_hook("no floor worked out for its transforms; the claim is weighed against memory"),
    .embedded = no_hook(only_its_image),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    .conceal = no_hook(no_known_crash),
    .misread = no_hook(none_known),
    .mend = no_hook(none_known),
    .decoding = no_hook(
        "not measured, as FreeImage writes none; jxrlib decodes a band of macroblocks at a time"),
    .pages = no_hook(one_image),
};
