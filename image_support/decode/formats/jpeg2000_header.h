// A JPEG 2000 file's header as FreeImage's reader meets it: the reference
// grid and its tiles from the codestream's SIZ marker, and in JP2 the boxes
// OpenJPEG applies before FreeImage sees a sample (a palette, the channel
// definitions) and the colour space it does not apply.
#ifndef TURNPIX_FORMATS_JPEG2000_HEADER_H
#define TURNPIX_FORMATS_JPEG2000_HEADER_H

#include <cstdint>
#include <vector>

#include "image_source.h"

// One channel as OpenJPEG hands it to FreeImage.
struct Jpeg2000Channel {
  unsigned precision = 0;  // bits, 1 to 38
  bool sign = false;
  unsigned dx = 1;  // its samples' spacing on the reference grid
  unsigned dy = 1;
};

struct Jpeg2000Header {
  // The reference grid, the image on it from (x0, y0) to (x1, y1), and the
  // tiles from (tile_x0, tile_y0).
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t tile_x0 = 0;
  std::uint32_t tile_y0 = 0;
  unsigned components = 0;  // the codestream's
  // After a JP2 palette, which maps one component to several channels.
  std::vector<Jpeg2000Channel> channels;
  // A JP2's first colour box (colr), where it names a colour space.
  bool names_colour_space = false;
  std::uint32_t colour_space = 0;
  bool premultiplied = false;  // a JP2 channel definition says so of one
  // Where the codestream lies: its SOC marker, and its end as its box says
  // (the file's end for a bare codestream).
  long long codestream = 0;
  std::uint64_t codestream_end = 0;
};

// The enumerated colour spaces FreeImage's reader meets.
constexpr std::uint32_t jp2_cmyk = 12;
constexpr std::uint32_t jp2_cielab = 14;
constexpr std::uint32_t jp2_srgb = 16;
constexpr std::uint32_t jp2_grey = 17;
constexpr std::uint32_t jp2_sycc = 18;
constexpr std::uint32_t jp2_e_sycc = 24;

// The header of the codestream, bare or in JP2 boxes as the file's first
// bytes say; false where there is no SIZ marker to read.
bool read_jpeg2000_header(ImageSource& source, Jpeg2000Header& header);

// How many tiles the grid holds, 0 where its fields allow none.
std::uint64_t jpeg2000_tiles(const Jpeg2000Header& header);

#endif
