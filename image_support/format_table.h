// What turnpix knows of each format FreeImage reads: one row a format, in
// FreeImage's order, each column one defence. A header can claim any size,
// a reader can pass a cut file off as whole or read it as something else;
// the row says, for its format, how each is told. A cell left empty says why,
// so no format falls through a defence by being forgotten. The readers each
// row names live in formats/, a file a format or family.
#ifndef TURNPIX_FORMAT_TABLE_H
#define TURNPIX_FORMAT_TABLE_H

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image_source.h"

// What a header says the image is, before a byte of pixels is decoded.
struct Claim {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
};

// The least bytes of image data a claim needs, however well compressed, and
// the bytes of image data the file holds: the image's own data (strips or
// tiles, sub-blocks, BODY, IDAT, scans) where the format sets it apart, so
// that padding elsewhere cannot make up for it; else the whole file.
// A JPEG stream's scans stand beside them: libjpeg passes over every block
// a scan covers, however few its bytes, so that no floor can bound them
// (most_jpeg_scans, image_support.h).
struct Floor {
  static constexpr std::uint64_t whole_file = ~0ULL;
  std::uint64_t least = 0;
  std::uint64_t data = whole_file;
  std::uint64_t scans = 0;  // the most of any one JPEG stream the library decodes
  // Where the image data ends, walked packet by packet where the reader takes
  // run-length data through a buffer that hides a cut; 0 where not walked.
  std::uint64_t ends = 0;
};

// An image inside the file that the library decodes as well as, or instead
// of, the one the header describes, with its own claim and floor.
struct EmbeddedImage {
  Claim claim;
  Floor floor;
};

enum class ClaimFrom {
  library,  // FreeImage's header-only read (FIF_LOAD_NOPIXELS)
  // The library's header-only read, but where read_claim finds that it
  // would decode the image (every scan of a progressive JPEG), read_claim
  // gives the claim that read would, so that the image is decoded once.
  library_unless_it_decodes,
  ours,   // the library reads no header alone: read_claim does
  fixed,  // the format has one size: read_claim gives it
};

// How the library's read of a file cut short shows in the reads it makes.
enum class CutShows {
  // The reader asks for exactly what it needs: any read that finds less
  // than it asked for means the file ended before its data did.
  short_read,
  // The reader reads ahead through a buffer, whose last fill of a whole file
  // comes back short once: a read that finds nothing left, or a second
  // short read, means the data ran on past the end.
  read_at_end,
  // The reader fails on a cut file itself; a short read says why it failed.
  fails_itself,
};

// The fields stand in the order a row of the table reads.
struct FormatRow {  // NOLINT(clang-analyzer-optin.performance.Padding)
  FREE_IMAGE_FORMAT format;
  const char* name;  // FreeImage_GetFormatFromFIF's name for it

  ClaimFrom claim_from;
  // For `ours` and `fixed`; false where the header cannot be read. For
  // `library_unless_it_decodes`, false where the library's read is to be
  // asked. Beside the library's claim, it takes the claim the library read
  // and widens it where the picture is larger than the library's header (a
  // first frame on its canvas).
  bool (*read_claim)(ImageSource& source, Claim& claim);

  Floor (*floor)(ImageSource& source, const Claim& claim);
  const char* no_floor;  // why there is none

  void (*embedded)(ImageSource& source, std::vector<EmbeddedImage>& images);
  const char* no_embedded;  // why there are none to weigh

  CutShows cut;
  CutShows (*cut_of)(ImageSource& source);  // where it depends on the file; else null
  // The library's words, any of which means that the file ended before its
  // image data did, or that the pixels it gives are not the file's; each
  // list ends with a null.
  const char* const* ended_words;
  const char* const* damage_words;
  const char* no_words;  // why both lists are empty

  // A block of metadata the library would crash on or misread, kept from it
  // by a patch of the bytes it is shown and noted with note_left_out; false
  // where there is none.
  bool (*conceal)(ImageSource& source);
  const char* no_conceal;  // why none is looked for

  // What the library would misread, told before decoding: the words of the
  // refusal, or null. `mend` takes the library's full read and returns the
  // image as the file means it, or null with `source.misread` set.
  const char* (*misread)(ImageSource& source);
  FIBITMAP* (*mend)(ImageSource& source, FIBITMAP* image);
  const char* no_misread;  // why neither is needed

  // The memory the decoder holds beside the image at its most, for the
  // claim's budget; null where a few rows is all, which the run's base
  // covers.
  std::uint64_t (*decoding)(ImageSource& source, const Claim& claim);
  const char* no_decoding;  // why there is none to count
};

// The rows, in FreeImage's order.
const FormatRow* format_rows(std::size_t& count);

// The row of `format`, or null where there is none.
const FormatRow* format_row(FREE_IMAGE_FORMAT format);

// The format of an input the library knows by neither its content nor its
// name, where a row's readers know it for a form their conceal shows the
// library as one it reads (a cursor as an icon, a bare DIB as a BMP), or
// one their misread can say why it cannot; else FIF_UNKNOWN.
FREE_IMAGE_FORMAT format_of_form(ImageSource& source, const char* name);

// Whether the library's messages since the last forget_library_messages
// hold any of `words`.
bool library_said_any(const char* const* words);

#endif
