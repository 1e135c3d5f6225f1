// PCX: every row of every plane, run-length coded at best 63 bytes for two.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

// Where FreeImage's read of the rows ends. Its reader fills a 2 KiB buffer
// and never looks at how much a read found, so a cut shows in no read. Each
// row is decoded alone, a run cut off at the row's end, and a run of count
// 0 writes 256 bytes.
std::uint64_t rows_end(ImageSource& source, bool run_length, std::uint64_t height,
                       std::uint64_t row) {
  if (!run_length) return plus(128, times(height, row));
  ForwardBytes bytes(source, 128);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t decoded = 0; decoded < row;) {
      unsigned char value = 0;
      if (!bytes.next(value)) return plus(bytes.at(), 1);
      if ((value & 0xC0U) == 0xC0U) {
        const unsigned count = value & 0x3FU;
        if (!bytes.next(value)) return plus(bytes.at(), 1);
        decoded += count == 0 ? 256 : count;
      } else {
        ++decoded;
      }
    }
  }
  return bytes.at();
}

}  // namespace

Floor pcx_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const int top = static_cast<int>(little16(header + 6));
  const int bottom = static_cast<int>(little16(header + 10));
  const std::uint64_t height = bottom >= top ? static_cast<std::uint64_t>(bottom - top + 1) : 0;
  const std::uint64_t row = std::uint64_t{header[65]} * little16(header + 66);
  const std::uint64_t total = times(height, row);
  floor.least = 128 + (header[2] == 1 ? times(total, 2) / pcx_run : total);
  floor.ends = rows_end(source, header[2] == 1, height, row);
  // FreeImage takes an 8-bit image's palette from the file's last 769 bytes:
  // where the marker follows the rows, the palette must follow it whole.
  unsigned char marker = 0;
  if (header[3] == 8 && header[65] == 1 &&
      bytes_at(source, static_cast<long long>(floor.ends), &marker, 1) && marker == 0x0C) {
    floor.ends = plus(floor.ends, 769);
  }
  return floor;
}

// FreeImage's reader of an uncompressed single plane counts each row as one
// byte read, and skips the rest of its length again: the rows slide.
const char* pcx_misread(ImageSource& source) {
  unsigned char header[66];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  return header[2] == 0 && header[65] == 1 ? "FreeImage misreads uncompressed PCX" : nullptr;
}
