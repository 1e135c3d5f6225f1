// The EXIF sub-directory, the GPS directory and the interoperability
// directory of a picture, which the library's TIFF writer leaves out: what
// of them still holds once the picture is turned, and their writing through
// libtiff's own directories for them.
#ifndef TURNPIX_EXIF_DIRECTORIES_H
#define TURNPIX_EXIF_DIRECTORIES_H

#include <FreeImage.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

// A tag as the file held it: its type's TIFF number, its count, and its
// values' bytes in the machine's order (a rational as two 32-bit words).
struct ExifEntry {
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string value;
  std::string name;  // FreeImage's key, for the line that leaves it out
};

struct ExifDirectories {
  std::vector<ExifEntry> exif;
  std::vector<ExifEntry> gps;
  std::vector<ExifEntry> interop;  // written only beside an EXIF sub-directory
  bool empty() const { return exif.empty() && gps.empty(); }
};

// A block of metadata the result goes without, and why, as its line says it.
struct LeftOutBlock {
  std::string block;
  std::string because;
};

// What FreeImage's read of the source is, and what the turn is.
struct ExifSource {
  // FreeImage reads a TIFF's EXIF sub-directory through libtiff, which
  // hands it each fraction as a float; it turns those below 1 over
  // (1/120 as 15597688/131073).
  bool read_by_libtiff = false;
  bool half_turns = false;  // the angle is a whole number of half turns
};

// The tags of `image`'s sub-directories that hold after the turn and that
// libtiff writes as they are; every block left out is added to `left_out`,
// one a block.
ExifDirectories exif_directories_of(FIBITMAP* image, const ExifSource& source,
                                    std::vector<LeftOutBlock>& left_out);

// Writes `directories` at the end of the TIFF `tiff` has open for update, and
// leaves its first directory current, pointing to them, to be rewritten by
// the caller. False where libtiff cannot.
bool write_exif_directories(TIFF* tiff, const ExifDirectories& directories);

#endif
