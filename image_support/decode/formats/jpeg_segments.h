// The marker segments of a JPEG stream, walked as libjpeg finds them: every
// reader of a JPEG stream, alone or inside another format, walks them
// through this.
#ifndef TURNPIX_FORMATS_JPEG_SEGMENTS_H
#define TURNPIX_FORMATS_JPEG_SEGMENTS_H

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "bytes.h"
#include "format_readers.h"
#include "walk.h"

// A JPEG stream's bytes, which may lie in several pieces of the input (a
// JNG's JDAT chunks), read a block at a time.
class StreamBytes {
 public:
  StreamBytes(ImageSource& source, std::vector<StreamPiece> pieces)
      : source_(source), pieces_(std::move(pieces)), block_(65536) {}

  // The byte at `at` of the stream, or -1 past its end.
  int at(long long at) {
    if (!holds(at) && !load(at)) return -1;
    return block_[static_cast<std::size_t>(at - block_start_)];
  }

  // The first 0xFF at or after `at`, or -1 where the stream has none.
  long long next_ff(long long at) {
    for (;;) {
      if (!holds(at) && !load(at)) return -1;
      const auto* from = block_.data() + (at - block_start_);
      const auto* end = block_.data() + block_size_;
      const auto* found = static_cast<const unsigned char*>(
          std::memchr(from, 0xFF, static_cast<std::size_t>(end - from)));
      if (found != nullptr) return block_start_ + (found - block_.data());
      at = block_start_ + static_cast<long long>(block_size_);
    }
  }

 private:
  bool holds(long long at) const {
    return at >= block_start_ && at < block_start_ + static_cast<long long>(block_size_);
  }

  // The block from `at`, within the piece that holds it.
  bool load(long long at) {
    if (at < 0) return false;
    long long piece_start = 0;
    for (const StreamPiece& piece : pieces_) {
      if (at < piece_start + piece.length) {
        const long long into = at - piece_start;
        const auto wanted = static_cast<std::size_t>(
            std::min<long long>(static_cast<long long>(block_.size()), piece.length - into));
        if (!bytes_at(source_, piece.offset + into, block_.data(), wanted)) return false;
        block_start_ = at;
        block_size_ = wanted;
        return true;
      }
      piece_start += piece.length;
    }
    return false;
  }

  ImageSource& source_;
  std::vector<StreamPiece> pieces_;
  std::vector<unsigned char> block_;
  long long block_start_ = 0;
  std::size_t block_size_ = 0;
};

// A frame header (SOF0 to SOF15), not DHT, JPG or DAC, which share the range.
inline bool is_frame(unsigned kind) {
  return kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
}

struct JpegSegment {
  unsigned kind = 0;
  long long at = 0;     // where its marker's last 0xFF is, in the stream
  unsigned length = 0;  // its length field, which counts itself

  long long data() const { return at + 4; }
  // Where the bytes after it start: a scan's coded data, or the next marker.
  long long next() const { return at + 2 + static_cast<long long>(length); }
  bool is_frame() const { return ::is_frame(kind); }
};

// The segments of the stream made of `pieces`, from its SOI (none where it
// has none) up to its EOI or its end. Markers are found as libjpeg finds
// them, within a scan's coded data and between segments alike: an 0xFF, any
// fill bytes, then a byte that is neither a stuffed zero nor one of the
// markers with no length (TEM, SOI, the restarts), which are passed over.
// Segments between the scans of a progressive JPEG count: libjpeg reads them
// as it takes the scans in. Each segment starts past the last, so that no
// walk can loop.
class JpegSegmentReader {
 public:
  JpegSegmentReader(ImageSource& source, std::vector<StreamPiece> pieces)
      : bytes_(source, std::move(pieces)), soi_(bytes_.at(0) == 0xFF && bytes_.at(1) == 0xD8) {}
  bool read(long long at, JpegSegment& segment) {
    if (!soi_) return false;
    for (;;) {
      at = bytes_.next_ff(at);
      if (at < 0) return false;
      while (bytes_.at(at + 1) == 0xFF) ++at;
      const int kind = bytes_.at(at + 1);
      if (kind < 0 || kind == 0xD9) return false;
      if (kind == 0x00 || kind == 0x01 || kind == 0xD8 || (kind >= 0xD0 && kind <= 0xD7)) {
        at += 2;
        continue;
      }
      const int high = bytes_.at(at + 2);
      const int low = bytes_.at(at + 3);
      if (high < 0 || low < 0) return false;
      segment.kind = static_cast<unsigned>(kind);
      segment.at = at;
      segment.length = static_cast<unsigned>((high << 8) | low);
      return true;
    }
  }
  static long long next(const JpegSegment& segment) { return segment.next(); }

 private:
  StreamBytes bytes_;
  bool soi_;
};

class JpegSegments : public Walk<JpegSegmentReader, JpegSegment> {
 public:
  JpegSegments(ImageSource& source, std::vector<StreamPiece> pieces)
      : Walk(2, source, std::move(pieces)) {}
  // The stream from `start` (its SOI) to `end` at most.
  JpegSegments(ImageSource& source, long long start, long long end)
      : Walk(2, source, std::vector<StreamPiece>{{start, end - start}}) {}
};

#endif
