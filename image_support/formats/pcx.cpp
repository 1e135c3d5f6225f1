// PCX: every row of every plane, run-length coded at best 63 bytes for two.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

struct Rows {
  bool run_length = false;
  std::uint64_t height = 0;
  std::uint64_t bytes = 0;  // of a row: every plane's
};

Rows rows_of(const unsigned char* header) {
  Rows rows;
  rows.run_length = header[2] == 1;
  const int top = static_cast<int>(little16(header + 6));
  const int bottom = static_cast<int>(little16(header + 10));
  rows.height = bottom >= top ? static_cast<std::uint64_t>(bottom - top + 1) : 0;
  rows.bytes = std::uint64_t{header[65]} * little16(header + 66);
  return rows;
}

struct Walked {
  std::uint64_t end = 0;  // past the end of the file where it ends first
  bool run_crosses_a_row = false;
};

// Where FreeImage's read of the rows ends. Its reader fills a 2 KiB buffer
// and never looks at how much a read found, so a cut shows in no read. Each
// row is decoded alone, a run of count 0 writes 256 bytes, and a run that
// crosses the row's end is cut off there.
Walked walk_rows(ImageSource& source, const Rows& rows) {
  Walked walked;
  if (!rows.run_length) {
    walked.end = plus(128, times(rows.height, rows.bytes));
    return walked;
  }
  ForwardBytes bytes(source, 128);
  for (std::uint64_t y = 0; y < rows.height; ++y) {
    std::uint64_t decoded = 0;
    while (decoded < rows.bytes) {
      unsigned char value = 0;
      if (!bytes.next(value)) {
        walked.end = plus(bytes.at(), 1);
        return walked;
      }
      if ((value & 0xC0U) == 0xC0U) {
        const unsigned count = value & 0x3FU;
        if (!bytes.next(value)) {
          walked.end = plus(bytes.at(), 1);
          return walked;
        }
        decoded += count == 0 ? 256 : count;
      } else {
        ++decoded;
      }
    }
    if (decoded > rows.bytes) walked.run_crosses_a_row = true;
  }
  walked.end = bytes.at();
  return walked;
}

}  // namespace

Floor pcx_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const Rows rows = rows_of(header);
  const std::uint64_t total = times(rows.height, rows.bytes);
  floor.least = 128 + (rows.run_length ? times(total, 2) / pcx_run : total);
  floor.ends = walk_rows(source, rows).end;
  // FreeImage takes an 8-bit image's palette from the file's last 769 bytes:
  // where the marker follows the rows, the palette must follow it whole.
  unsigned char marker = 0;
  if (header[3] == 8 && header[65] == 1 &&
      bytes_at(source, static_cast<long long>(floor.ends), &marker, 1) && marker == 0x0C) {
    floor.ends = plus(floor.ends, 769);
  }
  return floor;
}

// FreeImage's readers of an uncompressed single plane, and of four planes of
// a bit, count each row as one byte read and skip the rest of its length
// again: the rows slide. A run that crosses a row's end it cuts off, and
// the next row starts at the next run: the rest of the picture slides.
const char* pcx_misread(ImageSource& source) {
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  const unsigned bits = header[3];
  const unsigned planes = header[65];
  if (header[2] == 0 && (planes == 1 || (planes == 4 && bits == 1))) {
    return "FreeImage misreads uncompressed PCX";
  }
  if (header[2] == 1 && walk_rows(source, rows_of(header)).run_crosses_a_row) {
    return "FreeImage misreads PCX runs that cross a row's end";
  }
  return nullptr;
}
