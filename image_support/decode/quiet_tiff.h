// A TIFF's first directory, read by libtiff through an ImageSource with its
// handlers silenced: FreeImage's read of the same file has said what there
// was to say of it.
#ifndef TURNPIX_QUIET_TIFF_H
#define TURNPIX_QUIET_TIFF_H

#include <tiffio.h>

#include "image_source.h"

// libtiff's error and warning handlers set for as long as it lives, and
// put back as they were however the scope ends.
class TiffHandlers {
 public:
  TiffHandlers(TIFFErrorHandler errors, TIFFErrorHandler warnings)
      : errors_(TIFFSetErrorHandler(errors)), warnings_(TIFFSetWarningHandler(warnings)) {}
  ~TiffHandlers() {
    TIFFSetErrorHandler(errors_);
    TIFFSetWarningHandler(warnings_);
  }
  TiffHandlers(const TiffHandlers&) = delete;
  TiffHandlers& operator=(const TiffHandlers&) = delete;

 private:
  TIFFErrorHandler errors_;
  TIFFErrorHandler warnings_;
};

// Read `as_stored`, libtiff sees the first directory as the file holds it,
// the patches that show FreeImage another form of it (tiff_conceal) set
// aside while it reads the directory; strips read later are the form shown.
class QuietTiff {
 public:
  explicit QuietTiff(ImageSource& source, bool as_stored = false);
  ~QuietTiff();
  QuietTiff(const QuietTiff&) = delete;
  QuietTiff& operator=(const QuietTiff&) = delete;
  // Null when libtiff cannot read the file.
  TIFF* get() const { return tiff_; }

 private:
  TiffHandlers silenced_;
  TIFF* tiff_;
};

#endif
