// A TIFF's first directory, read by libtiff through an ImageSource with its
// handlers silenced: FreeImage's read of the same file has said what there
// was to say of it.
#ifndef TURNPIX_QUIET_TIFF_H
#define TURNPIX_QUIET_TIFF_H

#include <tiffio.h>

#include "image_source.h"

class QuietTiff {
 public:
  explicit QuietTiff(ImageSource& source);
  ~QuietTiff();
  QuietTiff(const QuietTiff&) = delete;
  QuietTiff& operator=(const QuietTiff&) = delete;
  // Null when libtiff cannot read the file.
  TIFF* get() const { return tiff_; }

 private:
  TIFFErrorHandler errors_;
  TIFFErrorHandler warnings_;
  TIFF* tiff_;
};

#endif
