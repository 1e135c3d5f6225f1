// Whether an EXIF block, a TIFF header and its directories, holds together:
// every directory, and every value kept outside its entry, within the
// block. FreeImage's EXIF reader follows offsets without checking them all.
#ifndef TURNPIX_FORMATS_EXIF_STRUCTURE_H
#define TURNPIX_FORMATS_EXIF_STRUCTURE_H

#include <cstddef>

bool exif_block_holds_together(const unsigned char* block, std::size_t length);

#endif
