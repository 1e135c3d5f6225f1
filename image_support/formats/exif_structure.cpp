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

// The bytes of one value of each TIFF field type; 0 for a type unknown.
std::uint64_t type_size(std::uint32_t type) {
  static const unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < sizeof sizes / sizeof sizes[0] ? sizes[type] : 0;
}

bool is_directory_pointer(std::uint32_t tag) {
  return tag == 34665 || tag == 34853 || tag == 40965;  // EXIF, GPS, interoperability
}

}  // namespace

bool exif_block_holds_together(const unsigned char* block, std::size_t length) {
  if (length < 8) return false;
  const bool little = block[0] == 'I' && block[1] == 'I';
  const bool big = block[0] == 'M' && block[1] == 'M';
  if (!little && !big) return false;
  const Reader reader{block, length, big};
  if (reader.get(2, 2) != 42) return false;
  std::vector<std::uint32_t> directories{reader.get(4, 4)};
  std::vector<std::uint32_t> seen;
  // The main directory, the thumbnail's after it, and those they point at.
  while (!directories.empty() && seen.size() < 16) {
    const std::uint64_t at = directories.back();
    directories.pop_back();
    if (at == 0) continue;
    for (const std::uint32_t done : seen) {
      if (done == at) return false;  // a directory that leads back to itself
    }
    seen.push_back(static_cast<std::uint32_t>(at));
    if (at + 2 > length) return false;
    const std::uint64_t entries = reader.get(static_cast<std::size_t>(at), 2);
    if (at + 2 + 12 * entries + 4 > length) return false;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const auto entry = static_cast<std::size_t>(at + 2 + 12 * i);
      const std::uint32_t tag = reader.get(entry, 2);
      const std::uint64_t bytes = type_size(reader.get(entry + 2, 2)) * reader.get(entry + 4, 4);
      const std::uint32_t value = reader.get(entry + 8, 4);
      if (bytes > 4 && value + bytes > length) return false;
      if (is_directory_pointer(tag)) directories.push_back(value);
    }
    directories.push_back(reader.get(static_cast<std::size_t>(at + 2 + 12 * entries), 4));
  }
  return true;
}
