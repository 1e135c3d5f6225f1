// The chunks of a PNG, MNG or JNG stream, walked in order: every reader of
// the family walks them through this.
#ifndef TURNPIX_FORMATS_PNG_CHUNKS_H
#define TURNPIX_FORMATS_PNG_CHUNKS_H

#include <algorithm>
#include <cstdint>

#include "bytes.h"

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
class PngChunks {
 public:
  class Iterator {
   public:
    Iterator() = default;
    Iterator(ImageSource& source, long long at, long long end) : source_(&source), end_(end) {
      read(at);
    }
    const PngChunk& operator*() const { return chunk_; }
    const PngChunk* operator->() const { return &chunk_; }
    Iterator& operator++() {
      read(chunk_.next());
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return source_ == other.source_ && (source_ == nullptr || chunk_.at == other.chunk_.at);
    }

   private:
    void read(long long at) {
      unsigned char head[8];
      if (source_ == nullptr) return;
      if (at + 12 > end_ || !bytes_at(*source_, at, head, sizeof head)) {
        source_ = nullptr;
        return;
      }
      chunk_.at = at;
      chunk_.length = big32(head);
      std::copy(head + 4, head + 8, chunk_.type);
    }

    ImageSource* source_ = nullptr;
    long long end_ = 0;
    PngChunk chunk_;
  };

  explicit PngChunks(ImageSource& source, long long from = 8)
      : source_(source), from_(from), end_(static_cast<long long>(size_of(source))) {}
  Iterator begin() const { return {source_, from_, end_}; }
  static Iterator end() { return {}; }

 private:
  ImageSource& source_;
  long long from_;
  long long end_;
};

#endif
