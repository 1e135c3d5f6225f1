// TGA: the exact pixel bytes of an uncompressed image; a run-length packet,
// a header byte and one pixel, stands for at most 128 pixels. FreeImage
// reads flat data row by row, but run-length data through a buffer.
#include <algorithm>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

const char* const targa_ended_words[] = {"Image data corrupted", nullptr};

namespace {

// The image type, the header's third byte: 9, 10 and 11 are run-length.
bool run_length(const unsigned char* header) { return header[2] >= 9 && header[2] <= 11; }

// The fewest bytes run-length data of so many pixels takes, header and all.
std::uint64_t least_run_length(std::uint64_t pixels, std::uint64_t pixel_bytes) {
  return plus(18, times(ceil_div(pixels, packbits_run), 1 + pixel_bytes));
}

// Where FreeImage reads the pixels from: past the colour map for 8 and 16
// bits, each in its own arithmetic, and straight after the image ID for more.
std::uint64_t pixels_start(const unsigned char* header) {
  const std::uint64_t id_end = 18U + header[0];
  if (header[1] == 0) return id_end;
  const std::uint64_t entries = little16(header + 5);
  if (header[16] == 8) return id_end + entries * header[7] / 8;
  if (header[16] == 15 || header[16] == 16) return id_end + entries * ((header[7] + 7U) / 8);
  return id_end;
}

// Where FreeImage's read of run-length packets ends: a packet is a header
// byte and one pixel or as many as it counts, and packets run on across rows
// until the image is full. The reader takes them through a buffer whose
// reads it never checks, so a cut shows in no read.
std::uint64_t packets_end(ImageSource& source, std::uint64_t start, std::uint64_t pixels,
                          std::uint64_t pixel_bytes) {
  ForwardBytes bytes(source, start);
  while (pixels > 0) {
    unsigned char packet = 0;
    if (!bytes.next(packet)) return plus(bytes.at(), 1);
    const std::uint64_t count = (packet & 0x7FU) + 1U;
    bytes.skip((packet & 0x80U) != 0 ? pixel_bytes : count * pixel_bytes);
    pixels -= std::min(count, pixels);
  }
  return bytes.at();
}

}  // namespace

Floor targa_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint64_t pixel_bytes = ceil_div(header[16], 8);
  const std::uint64_t pixels = times(claim.width, claim.height);
  if (header[2] >= 1 && header[2] <= 3) floor.least = plus(18, times(pixels, pixel_bytes));
  if (run_length(header)) {
    floor.least = least_run_length(pixels, pixel_bytes);
    floor.ends = packets_end(source, pixels_start(header), pixels, pixel_bytes);
  }
  return floor;
}

CutShows targa_cut(ImageSource& source) {
  unsigned char header[3];
  return bytes_at(source, 0, header, sizeof header) && run_length(header) ? CutShows::read_at_end
                                                                          : CutShows::short_read;
}

// What FreeImage reads as something else: the colour map of a 24- or 32-bit
// image, which it takes for the first pixels, and run-length data of no
// more bytes a row than a pixel has. It reads that through a buffer of the
// data's bytes a row, and a pixel is taken whole from the buffer: one that
// does not fit comes from the memory beyond it.
const char* targa_misread(ImageSource& source) {
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  const unsigned type = header[2];
  const unsigned depth = header[16];
  if ((type == 2 || type == 10) && (depth == 24 || depth == 32) && header[1] != 0 &&
      little16(header + 5) != 0) {
    return "FreeImage misreads a TGA colour map beside 24- or 32-bit pixels";
  }
  const unsigned height = little16(header + 14);
  if (!run_length(header) || height == 0) return nullptr;
  const std::uint64_t start = pixels_start(header);
  const std::uint64_t size = size_of(source);
  const std::uint64_t pixel_bytes = ceil_div(depth, 8);
  // A file too small for its claim is refused for that first.
  const std::uint64_t pixels = times(little16(header + 12), height);
  if (size < least_run_length(pixels, pixel_bytes)) return nullptr;
  const std::uint64_t a_row = size > start ? (size - start) / height : 0;
  return a_row <= pixel_bytes
             ? "FreeImage misreads run-length TGA of a pixel's bytes a row or fewer"
             : nullptr;
}
