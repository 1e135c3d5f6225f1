// PCX: every row of every plane, run-length coded at best 63 bytes for two.
#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

Floor pcx_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const int top = static_cast<int>(little16(header + 6));
  const int bottom = static_cast<int>(little16(header + 10));
  const std::uint64_t height = bottom >= top ? static_cast<std::uint64_t>(bottom - top + 1) : 0;
  const std::uint64_t total = times(height, std::uint64_t{header[65]} * little16(header + 66));
  floor.least = 128 + (header[2] == 1 ? times(total, 2) / pcx_run : total);
  return floor;
}

// FreeImage's reader of an uncompressed single plane counts each row as one
// byte read, and skips the rest of its length again: the rows slide.
const char* pcx_misread(ImageSource& source) {
  unsigned char header[66];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  return header[2] == 0 && header[65] == 1 ? "FreeImage misreads uncompressed PCX" : nullptr;
}
