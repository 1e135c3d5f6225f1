// A header can claim any size; the file it heads must be large enough to
// hold that many pixels, however well they were compressed. This reads the
// claim of the formats FreeImage reads no header of alone, and weighs every
// claim against the least number of bytes a file making it can have.
#ifndef TURNPIX_CLAIM_FIT_H
#define TURNPIX_CLAIM_FIT_H

#include <FreeImage.h>

#include <cstdint>

#include "image_source.h"

struct Claim {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
};

// The claim of a file FreeImage reads no header of alone, read by us: GIF's
// first image, SGI, J2K's SIZ marker, JP2's ihdr box, WBMP, XBM's defines,
// DDS, IFF's BMHD, PICT's frame and MNG's MHDR. False for other formats and
// for a header that cannot be read.
bool read_claim_ourselves(FREE_IMAGE_FORMAT format, ImageSource& source, Claim& claim);

// The least number of bytes a file of `format` that makes `claim` can have,
// from the layout and compression its header names (see claim_fit.cpp for
// where each figure comes from); 0 where no bound is known.
std::uint64_t least_bytes_for(FREE_IMAGE_FORMAT format, ImageSource& source, const Claim& claim);

#endif
