// TGA: the exact pixel bytes of an uncompressed image; a run-length packet,
// a header byte and one pixel, stands for at most 128 pixels. FreeImage
// reads flat data row by row, but run-length data through a buffer.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

const char* const targa_ended_words[] = {"Image data corrupted", nullptr};

namespace {

// The image type, the header's third byte: 9, 10 and 11 are run-length.
bool is_run_length(ImageSource& source) {
  unsigned char type = 0;
  return bytes_at(source, 2, &type, 1) && type >= 9 && type <= 11;
}

}  // namespace

Floor targa_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint64_t pixel_bytes = ceil_div(header[16], 8);
  const std::uint64_t pixels = times(claim.width, claim.height);
  if (header[2] >= 1 && header[2] <= 3) floor.least = plus(18, times(pixels, pixel_bytes));
  if (header[2] >= 9 && header[2] <= 11) {
    floor.least = plus(18, times(ceil_div(pixels, packbits_run), 1 + pixel_bytes));
  }
  return floor;
}

CutShows targa_cut(ImageSource& source) {
  return is_run_length(source) ? CutShows::read_at_end : CutShows::short_read;
}
