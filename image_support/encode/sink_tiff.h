// libtiff over the result as written: for the pass that adds what the
// library's TIFF writer leaves out, and for reading the file back.
#ifndef TURNPIX_SINK_TIFF_H
#define TURNPIX_SINK_TIFF_H

#include <tiffio.h>

#include <string>

#include "output_sink.h"

// Opens the TIFF in `sink` from its start in `mode` ("r" or "r+"), every
// access through the sink's checked procedures; null when libtiff cannot.
TIFF* open_sink_tiff(OutputSink& sink, const char* mode);

// What libtiff says, error or warning, as it reads the written file's first
// directory back, and the EXIF, interoperability and GPS directories it
// points to (tags it does not know aside, which are no fault); empty
// for a file it reads as valid. Marks first the alpha of a float RGBA image,
// which the library's writer leaves unmarked.
std::string complaint_about_written_tiff(OutputSink& sink);

#endif
