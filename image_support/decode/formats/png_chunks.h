// The chunks of a PNG, MNG or JNG stream, walked in order: every reader of
// the family walks them through this.
#ifndef TURNPIX_FORMATS_PNG_CHUNKS_H
#define TURNPIX_FORMATS_PNG_CHUNKS_H

#include <algorithm>
#include <cstdint>

#include "bytes.h"
#include "walk.h"

struct PngChunk {
  long long at = 0;  // where its length field is
  std::uint32_t length = 0;
  unsigned char type[4] = {};

  long long data() const { return at + 8; }
  // Where the next chunk starts, past this one's data and CRC.
  long long next() const { return at + 12 + static_cast<long long>(length); }
  bool is(const char* name) const { return std::equal(type, type + 4, name); }
};

// The chunks from the one at `from` (the first after an 8-byte signature,
// by default), each whose length, type and CRC's room lie in the input, up
// to the first that does not: its data may still run past the end. Each
// chunk starts past the last, so that no walk can loop.
class PngChunkReader {
 public:
  explicit PngChunkReader(ImageSource& source)
      : source_(source), end_(static_cast<long long>(size_of(source))) {}
  bool read(long long at, PngChunk& chunk) {
    unsigned char head[8];
    if (at + 12 > end_ || !bytes_at(source_, at, head, sizeof head)) return false;
    chunk.at = at;
    chunk.length = big32(head);
    std::copy(head + 4, head + 8, chunk.type);
    return true;
  }
  static long long next(const PngChunk& chunk) { return chunk.next(); }

 private:
  ImageSource& source_;
  long long end_;
};

class PngChunks : public Walk<PngChunkReader, PngChunk> {
 public:
  explicit PngChunks(ImageSource& source, long long from = 8) : Walk(from, source) {}
};

#endif
