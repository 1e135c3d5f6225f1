// The boxes of a JP2 file, or of a superbox in it, walked in order: every
// reader of the format walks them through this.
#ifndef TURNPIX_FORMATS_JP2_BOXES_H
#define TURNPIX_FORMATS_JP2_BOXES_H

#include <algorithm>
#include <cstdint>

#include "bytes.h"
#include "walk.h"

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
class Jp2BoxReader {
 public:
  Jp2BoxReader(ImageSource& source, std::uint64_t end) : source_(source), end_(end) {}
  bool read(long long at, Jp2Box& box) {
    unsigned char head[16];
    if (at < 0 || static_cast<std::uint64_t>(at) + 8 > end_ || !bytes_at(source_, at, head, 8)) {
      return false;
    }
    std::uint64_t length = big32(head);
    long long header = 8;
    if (length == 1) {  // a 64-bit length follows the type
      if (!bytes_at(source_, at + 8, head + 8, 8)) return false;
      length = big64(head + 8);
      header = 16;
    } else if (length == 0) {  // to the end
      length = end_ - static_cast<std::uint64_t>(at);
    }
    if (length < static_cast<std::uint64_t>(header)) return false;
    box.at = at;
    std::copy(head + 4, head + 8, box.type);
    box.contents = at + header;
    box.end = std::min(end_, plus(static_cast<std::uint64_t>(at), length));
    return true;
  }
  static long long next(const Jp2Box& box) { return static_cast<long long>(box.end); }

 private:
  ImageSource& source_;
  std::uint64_t end_;
};

class Jp2Boxes : public Walk<Jp2BoxReader, Jp2Box> {
 public:
  // The file's boxes.
  explicit Jp2Boxes(ImageSource& source) : Walk(0, source, size_of(source)) {}
  // The boxes inside `superbox`.
  Jp2Boxes(ImageSource& source, const Jp2Box& superbox)
      : Walk(superbox.contents, source, superbox.end) {}
};

#endif
