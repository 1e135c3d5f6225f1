// Reading a header's fields through an ImageSource, for the format readers.
#ifndef TURNPIX_FORMATS_BYTES_H
#define TURNPIX_FORMATS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image_source.h"
#include "load_verdict.h"

// `count` bytes at `offset`, or false where the file holds fewer.
inline bool bytes_at(ImageSource& source, long long offset, unsigned char* bytes,
                     std::size_t count) {
  return offset >= 0 && seek_image_source(source, offset, SEEK_SET) == offset &&
         read_image_source(source, bytes, count) == count;
}

inline std::uint32_t byte_of(const unsigned char* b, int at) { return b[at]; }
inline unsigned little16(const unsigned char* b) { return byte_of(b, 0) | (byte_of(b, 1) << 8U); }
inline std::uint32_t little32(const unsigned char* b) {
  return byte_of(b, 0) | (byte_of(b, 1) << 8U) | (byte_of(b, 2) << 16U) | (byte_of(b, 3) << 24U);
}
inline unsigned big16(const unsigned char* b) { return (byte_of(b, 0) << 8U) | byte_of(b, 1); }
inline std::uint32_t big32(const unsigned char* b) {
  return (byte_of(b, 0) << 24U) | (byte_of(b, 1) << 16U) | (byte_of(b, 2) << 8U) | byte_of(b, 3);
}
inline std::uint64_t big64(const unsigned char* b) {
  return (static_cast<std::uint64_t>(big32(b)) << 32U) | big32(b + 4);
}

inline std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0);
}

// Products that stop at 2^64 - 1 rather than wrap: a header's fields may be anything.
inline std::uint64_t times(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > ~0ULL / a) return ~0ULL;
  return a * b;
}
inline std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > ~0ULL - b ? ~0ULL : a + b;
}

// The input read forward a block at a time: run-length data walked packet
// by packet without a read for each. `own` reads the file's own bytes,
// beneath the form the library is shown.
class ForwardBytes {
 public:
  ForwardBytes(ImageSource& source, std::uint64_t at, bool own = false)
      : source_(source), at_(at), own_(own) {}

  // The next byte, or false where the input has ended.
  bool next(unsigned char& byte) {
    if (at_ < start_ || at_ - start_ >= filled_) {
      start_ = at_;
      filled_ = 0;
      if (at_ > static_cast<std::uint64_t>(~0ULL >> 1U)) return false;
      const auto offset = static_cast<long long>(at_);
      if (own_) {
        filled_ = read_own_image_source(source_, offset, block_, sizeof block_);
      } else {
        if (seek_image_source(source_, offset, SEEK_SET) != offset) return false;
        filled_ = read_image_source(source_, block_, sizeof block_);
      }
      if (filled_ == 0) return false;
    }
    byte = block_[at_ - start_];
    ++at_;
    return true;
  }

  void skip(std::uint64_t count) { at_ = plus(at_, count); }

  // Where the next byte is, or would be.
  std::uint64_t at() const { return at_; }

 private:
  ImageSource& source_;
  std::uint64_t at_;
  bool own_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  unsigned char block_[16384];
};

// The input as its own bytes, without the patches and splices it is shown
// with: what a mend reads where the library was shown another form. Reads go
// by offset, so the copy reads the same input.
inline ImageSource own_bytes(const ImageSource& source) {
  ImageSource own = source;
  own.patch_count = 0;
  own.splice_count = 0;
  return own;
}

// The input's size, 0 where it cannot be told.
inline std::uint64_t size_of(const ImageSource& source) {
  const long long size = image_source_size(source);
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Shows `length` bytes at `offset` in place of the file's own, to keep a
// thumbnail from the library; where no room is left, the file is refused as
// one the library would misread, rather than have it decode the rest.
inline bool hide_thumbnail(ImageSource& source, LoadVerdict& verdict, long long offset,
                           const unsigned char* bytes, std::size_t length) {
  if (patch_image_source(source, offset, bytes, length)) return true;
  verdict.misread = "it holds more thumbnails than can be kept from FreeImage";
  return false;
}

#endif
