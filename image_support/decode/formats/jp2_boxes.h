// The boxes of a JP2 file, or of a superbox in it, walked in order: every
// reader of the format walks them through this.
#ifndef TURNPIX_FORMATS_JP2_BOXES_H
#define TURNPIX_FORMATS_JP2_BOXES_H

#include <algorithm>
#include <cstdint>

#include "bytes.h"

// A box: its type, and where its contents start and end.
struct Jp2Box {
  long long at = 0;  // where its length field is
  unsigned char type[4] = {};
  long long contents = 0;
  std::uint64_t end = 0;  // cut short at its container's end
  bool is(const char* name) const { return std::equal(type, type + 4, name); }
};

// The boxes from `from` to `end` (the file's, or a superbox's contents),
// each whose header lies there and whose length holds its header, up to the
// first that does not. A box of length 0 runs to `end`; one that says more
// than is left is cut short there, and is the last. Each box starts past
// the last, so that no walk can loop.
class Jp2Boxes {
 public:
  class Iterator {
   public:
    Iterator() = default;
    Iterator(ImageSource& source, long long at, std::uint64_t end) : source_(&source), end_(end) {
      read(at);
    }
    const Jp2Box& operator*() const { return box_; }
    const Jp2Box* operator->() const { return &box_; }
    Iterator& operator++() {
      read(static_cast<long long>(box_.end));
      return *this;
    }
    bool operator==(const Iterator& other) const {
      return source_ == other.source_ && (source_ == nullptr || box_.at == other.box_.at);
    }

   private:
    void read(long long at) {
      if (source_ != nullptr && !box_at(at)) source_ = nullptr;
    }

    bool box_at(long long at) {
      unsigned char head[16];
      if (at < 0 || static_cast<std::uint64_t>(at) + 8 > end_ || !bytes_at(*source_, at, head, 8)) {
        return false;
      }
      std::uint64_t length = big32(head);
      long long header = 8;
      if (length == 1) {  // a 64-bit length follows the type
        if (!bytes_at(*source_, at + 8, head + 8, 8)) return false;
        length = big64(head + 8);
        header = 16;
      } else if (length == 0) {  // to the end
        length = end_ - static_cast<std::uint64_t>(at);
      }
      if (length < static_cast<std::uint64_t>(header)) return false;
      box_.at = at;
      std::copy(head + 4, head + 8, box_.type);
      box_.contents = at + header;
      box_.end = std::min(end_, plus(static_cast<std::uint64_t>(at), length));
      return true;
    }

    ImageSource* source_ = nullptr;
    std::uint64_t end_ = 0;
    Jp2Box box_;
  };

  // The file's boxes.
  explicit Jp2Boxes(ImageSource& source) : source_(source), from_(0), end_(size_of(source)) {}
  // The boxes inside `superbox`.
  Jp2Boxes(ImageSource& source, const Jp2Box& superbox)
      : source_(source), from_(superbox.contents), end_(superbox.end) {}
  Iterator begin() const { return {source_, from_, end_}; }
  static Iterator end() { return {}; }

 private:
  ImageSource& source_;
  long long from_;
  std::uint64_t end_;
};

#endif
