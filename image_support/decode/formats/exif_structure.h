// Whether an EXIF block, a TIFF header and its directories, holds together
// where FreeImage's EXIF reader follows it without checking: every
// directory it reads within the block.
#ifndef TURNPIX_FORMATS_EXIF_STRUCTURE_H
#define TURNPIX_FORMATS_EXIF_STRUCTURE_H

#include <cstddef>

bool exif_block_holds_together(const unsigned char* block, std::size_t length);

// Where, in the block, the main directory's pointer to the next stands,
// where FreeImage's EXIF reader would follow it to a thumbnail's directory
// and decode the JPEG there; -1 where it would not. A pointer of 0 keeps the
// thumbnail from it, and nothing else: the reader takes no tag from there.
long long exif_thumbnail_link(const unsigned char* block, std::size_t length);

#endif
