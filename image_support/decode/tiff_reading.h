// FreeImage reads some TIFF kinds as something they are not, without a word:
// 16-bit and float min-is-white grey as min-is-black, and every extra sample
// but straight alpha beside RGB as something else (8-bit grey with alpha as
// grey with one alpha for each level). This asks libtiff what the file holds
// and mends the read, or refuses it.
#ifndef TURNPIX_TIFF_READING_H
#define TURNPIX_TIFF_READING_H

#include <FreeImage.h>

#include "image_source.h"
#include "load_verdict.h"

// Takes `image`, FreeImage's full read of the TIFF file `source` holds, and
// returns the image as the file means it: `image` itself, mended in place or
// as it was, or a new image that replaces it. Null, with `image` released,
// when the file's meaning cannot be had from FreeImage's read.
FIBITMAP* read_tiff_as_meant(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);

#endif
