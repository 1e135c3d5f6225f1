#include "exif_structure.h"

#include <cstdint>
#include <vector>

namespace {

struct Reader {
  const unsigned char* block;
  std::size_t length;
  bool big_endian;

  std::uint32_t get(std::size_t at, int size) const {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
      const std::uint32_t byte =
          block[at + static_cast<std::size_t>(big_endian ? i : size - 1 - i)];
      value = (value << 8U) | byte;
    }
    return value;
  }
};

bool is_directory_pointer(std::uint32_t tag) {
  return tag == 34665 || tag == 34853 || tag == 40965;  // EXIF, GPS, interoperability
}

}  // namespace

bool exif_block_holds_together(const unsigned char* block, std::size_t length) {
  // FreeImage reads no block without a TIFF header, and says nothing.
  if (length < 8) return length < 2 || (block[0] != 'I' && block[0] != 'M');
  const bool little = block[0] == 'I' && block[1] == 'I';
  const bool big = block[0] == 'M' && block[1] == 'M';
  if (!little && !big) return true;
  const Reader reader{block, length, big};
  if (reader.get(2, 2) != 42) return true;
  // The main directory and the EXIF, GPS and interoperability ones it points
  // at: FreeImage reads each one's count and entries, and the main one's
  // pointer to the next, without asking whether they are in the block. The
  // values it does ask about, and the thumbnail's directory it checks.
  // More directories than any camera writes are too many to check: the
  // block is left out rather than passed unchecked.
  constexpr std::size_t most_directories = 256;
  std::vector<std::uint32_t> directories{reader.get(4, 4)};
  std::vector<std::uint32_t> seen;
  bool main = true;
  while (!directories.empty()) {
    if (seen.size() == most_directories) return false;
    const std::uint64_t at = directories.back();
    directories.pop_back();
    for (const std::uint32_t done : seen) {
      if (done == at) return false;  // a directory that leads back to itself
    }
    seen.push_back(static_cast<std::uint32_t>(at));
    if (at + 2 > length) return false;
    const std::uint64_t entries = reader.get(static_cast<std::size_t>(at), 2);
    if (at + 2 + 12 * entries + (main ? 4 : 0) > length) return false;
    main = false;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const auto entry = static_cast<std::size_t>(at + 2 + 12 * i);
      if (is_directory_pointer(reader.get(entry, 2))) {
        directories.push_back(reader.get(entry + 8, 4));
      }
    }
  }
  return true;
}

long long exif_thumbnail_link(const unsigned char* block, std::size_t length) {
  if (length < 8) return -1;
  const bool little = block[0] == 'I' && block[1] == 'I';
  const bool big = block[0] == 'M' && block[1] == 'M';
  if (!little && !big) return -1;
  const Reader reader{block, length, big};
  if (reader.get(2, 2) != 42) return -1;
  const std::uint64_t main = reader.get(4, 4);
  if (main + 2 > length) return -1;
  const std::uint64_t link =
      main + 2 + 12 * std::uint64_t{reader.get(static_cast<std::size_t>(main), 2)};
  if (link + 4 > length) return -1;
  const std::uint32_t next = reader.get(static_cast<std::size_t>(link), 4);
  return next != 0 && next < length ? static_cast<long long>(link) : -1;
}
