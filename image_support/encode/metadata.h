// What a picture carries beside its pixels. The library's rotations keep
// some of it, and not the colour profile; its TIFF writer writes the profile,
// the XMP and IPTC packets and the resolution, but none of the EXIF fields.
#ifndef TURNPIX_METADATA_H
#define TURNPIX_METADATA_H

#include <FreeImage.h>

#include <string>
#include <vector>

#include "exif_directories.h"
#include "output_sink.h"

// Gives `rotated` the ICC profile, the metadata (XMP, IPTC, EXIF and the
// rest) and the resolution of `source`. The profile only where its colour
// space is the pixels': GRAY for greyscale, RGB for colour and for a palette
// of colours; else it would not describe them.
void carry_metadata(FIBITMAP* source, FIBITMAP* rotated);

// The blocks of `source` beside its EXIF sub-directories that carry_metadata
// leaves out of a rotation of `turned` (the image the rotation takes, whose
// pixels are the result's kind), one a block, in the order their lines
// come.
std::vector<LeftOutBlock> metadata_left_out(FIBITMAP* source, FIBITMAP* turned);

// The EXIF main fields that baseline TIFF tags carry, the orientation, and
// the IPTC record.
struct BaselineTags {
  std::string make;
  std::string model;
  std::string artist;
  std::string copyright;
  std::string date_time;
  std::string description;
  std::string software;
  unsigned orientation = 0;  // 1 to 8, or 0 for none
  // The IPTC datasets as an IIM record: the library's TIFF writer gives
  // libtiff a count of 32-bit words where libtiff 4 takes bytes, and so
  // keeps a quarter of the record.
  std::string iptc;
  bool empty() const;
};

BaselineTags baseline_tags_of(FIBITMAP* source);

// Sets `tags` in the TIFF file just written to `sink`, and points it to
// `directories`, written at its end, through libtiff, whose reports reach
// the message sink. False when libtiff cannot, or a read, write or seek of
// the file failed.
bool write_baseline_tags(OutputSink& sink, const BaselineTags& tags,
                         const ExifDirectories& directories);

#endif
