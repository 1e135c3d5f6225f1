#include "photoshop_resources.h"

#include <algorithm>
#include <cstdint>

#include "bytes.h"

namespace {

bool is_thumbnail(unsigned id) { return id == 1033 || id == 1036; }

// Whether a raw thumbnail's header (28 bytes) claims rows its resource of
// `size` bytes holds, in a buffer FreeImage's rows for its sides can take.
bool thumbnail_fits(const unsigned char* thumbnail, std::uint64_t size) {
  const std::uint64_t format = big32(thumbnail);
  const std::uint64_t width = big32(thumbnail + 4);
  const std::uint64_t height = big32(thumbnail + 8);
  const std::uint64_t row = big32(thumbnail + 12);
  const std::uint64_t bits = big16(thumbnail + 24);
  if (format == 1) return true;  // a JPEG, which the JPEG reader reads
  return format == 0 && times(row, height) <= size - 28 && width <= 65535 && height <= 65535 &&
         row <= ceil_div(times(width, bits), 32) * 4;
}

}  // namespace

ResourcesFault photoshop_resources_fault(const std::vector<unsigned char>& block) {
  ResourcesFault fault;
  std::size_t at = 0;
  while (at + 12 <= block.size() && std::equal(block.begin() + static_cast<long>(at),
                                               block.begin() + static_cast<long>(at) + 4, "8BIM")) {
    const unsigned id = big16(block.data() + at + 4);
    const std::size_t name = 1 + block[at + 6];
    const std::size_t size_at = at + 6 + name + (name % 2);
    if (is_thumbnail(id)) fault.thumbnail_id_at = at + 4;
    const std::uint64_t size = size_at + 4 <= block.size() ? big32(block.data() + size_at) : 0;
    const std::size_t data = size_at + 4;
    if (size_at + 4 > block.size() || data + size > block.size()) {
      fault.why = "they run past their end";
      return fault;
    }
    if (is_thumbnail(id) && size >= 28 && !thumbnail_fits(block.data() + data, size)) {
      fault.why = "their thumbnail does not fit them";
      return fault;
    }
    fault.thumbnail_id_at = ResourcesFault::none;
    at = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), data + size + (size % 2)));
  }
  return fault;
}

ResourceThumbnails photoshop_thumbnails(const std::vector<unsigned char>& block) {
  ResourceThumbnails found;
  bool first_exif = false;
  std::size_t at = 0;
  while (at + 12 <= block.size() && std::equal(block.begin() + static_cast<long>(at),
                                               block.begin() + static_cast<long>(at) + 4, "8BIM")) {
    const unsigned id = big16(block.data() + at + 4);
    const std::size_t name = 1 + block[at + 6];
    const std::size_t size_at = at + 6 + name + (name % 2);
    if (size_at + 4 > block.size()) break;
    const std::uint64_t size = big32(block.data() + size_at);
    const std::size_t data = size_at + 4;
    // FreeImage reads an odd resource's pad byte as its own.
    const std::uint64_t held = std::min<std::uint64_t>(size + (size % 2), block.size() - data);
    // FreeImage reads nothing of an empty resource.
    if (size > 0 && is_thumbnail(id)) found.ids.push_back(at + 4);
    if (size > 0 && (id == 1058 || (id == 1059 && !first_exif))) {
      first_exif = first_exif || id == 1058;
      found.exif_at = data;
      found.exif_size = static_cast<std::size_t>(held);
    }
    at = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), data + size + (size % 2)));
  }
  return found;
}
