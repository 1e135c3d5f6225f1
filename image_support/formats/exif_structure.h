// Whether an EXIF block, a TIFF header and its directories, holds together
// where FreeImage's EXIF reader follows it without checking: every
// directory it reads within the block.
#ifndef TURNPIX_FORMATS_EXIF_STRUCTURE_H
#define TURNPIX_FORMATS_EXIF_STRUCTURE_H

#include <cstddef>

bool exif_block_holds_together(const unsigned char* block, std::size_t length);

#endif
