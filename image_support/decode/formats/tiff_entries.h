// The entries of a TIFF's first directory, walked in order, as its readers
// that show the library another form of it walk them.
#ifndef TURNPIX_FORMATS_TIFF_ENTRIES_H
#define TURNPIX_FORMATS_TIFF_ENTRIES_H

#include <cstdint>

#include "bytes.h"
#include "walk.h"

// A field of the file, in its byte order.
struct TiffOrder {
  bool big;
  std::uint32_t get(const unsigned char* b, int size) const {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      value = (value << 8U) | b[big ? i : size - 1 - i];
    }
    return value;
  }
};

// The first directory: where it is, and how many entries it says it has.
struct TiffDirectory {
  TiffOrder order{false};
  long long at = 0;
  unsigned entries = 0;

  // Where the link to the next directory is, past the last entry.
  long long link() const { return at + 2 + 12LL * entries; }
};

// The directory at `at`, of the file's byte order `order`; false where its
// count is not there.
inline bool tiff_directory_at(ImageSource& source, TiffOrder order, long long at,
                              TiffDirectory& directory) {
  unsigned char count[2];
  if (!bytes_at(source, at, count, sizeof count)) return false;
  directory = {order, at, order.get(count, 2)};
  return true;
}

// The first directory of a TIFF (not BigTIFF); false where the header or
// the directory's count is not there.
inline bool first_tiff_directory(ImageSource& source, TiffDirectory& directory) {
  unsigned char header[8];
  if (!bytes_at(source, 0, header, sizeof header)) return false;
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return false;
  const TiffOrder order{big};
  if (order.get(header + 2, 2) != 42) return false;
  return tiff_directory_at(source, order, order.get(header + 4, 4), directory);
}

// The directory the one given links to; false where it links to none, or
// its link or count is not there.
inline bool next_tiff_directory(ImageSource& source, TiffDirectory& directory) {
  unsigned char next[4];
  if (!bytes_at(source, directory.link(), next, sizeof next)) return false;
  const long long at = directory.order.get(next, 4);
  return at != 0 && tiff_directory_at(source, directory.order, at, directory);
}

struct TiffEntry {
  long long at = 0;  // where its tag is
  std::uint32_t tag = 0;
  unsigned type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;  // the value, or where the values are
};

// The directory's entries, each whose 12 bytes lie in the input, up to the
// first that does not or the count the directory gives.
class TiffEntryReader {
 public:
  TiffEntryReader(ImageSource& source, const TiffDirectory& directory)
      : source_(source), directory_(directory) {}
  bool read(long long at, TiffEntry& entry) {
    unsigned char fields[12];
    const TiffDirectory& directory = directory_;
    if (at >= directory.link() || !bytes_at(source_, at, fields, sizeof fields)) return false;
    const TiffOrder& order = directory.order;
    entry = {at, order.get(fields, 2), order.get(fields + 2, 2), order.get(fields + 4, 4),
             order.get(fields + 8, 4)};
    return true;
  }
  static long long next(const TiffEntry& entry) { return entry.at + 12; }

 private:
  ImageSource& source_;
  const TiffDirectory& directory_;
};

class TiffEntries : public Walk<TiffEntryReader, TiffEntry> {
 public:
  TiffEntries(ImageSource& source, const TiffDirectory& directory)
      : Walk(directory.at + 2, source, directory) {}
};

#endif
