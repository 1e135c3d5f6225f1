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

// One resource of a block: its ID, where the ID stands, and its data.
struct Resource {
  unsigned id = 0;
  std::size_t id_at = 0;
  std::size_t data = 0;
  std::uint64_t size = 0;  // as its header says, which may run past the block
  // Whether its header itself runs past the block: it has no data then, and
  // is the last.
  bool cut = false;
};

// Calls `visit` for each resource of `block` in turn, as FreeImage walks
// them, until it returns false or a resource is cut.
template <typename Visit>
void for_each_resource(const std::vector<unsigned char>& block, Visit visit) {
  std::size_t at = 0;
  while (at + 12 <= block.size() && std::equal(block.begin() + static_cast<long>(at),
                                               block.begin() + static_cast<long>(at) + 4, "8BIM")) {
    Resource resource;
    resource.id = big16(block.data() + at + 4);
    resource.id_at = at + 4;
    const std::size_t name = 1 + block[at + 6];
    const std::size_t size_at = at + 6 + name + (name % 2);
    resource.cut = size_at + 4 > block.size();
    if (!resource.cut) {
      resource.size = big32(block.data() + size_at);
      resource.data = size_at + 4;
    }
    if (!visit(resource) || resource.cut) return;
    at = static_cast<std::size_t>(
        std::min<std::uint64_t>(block.size(), resource.data + resource.size + (resource.size % 2)));
  }
}

}  // namespace

ResourcesFault photoshop_resources_fault(const std::vector<unsigned char>& block) {
  ResourcesFault fault;
  for_each_resource(block, [&](const Resource& resource) {
    if (is_thumbnail(resource.id)) fault.thumbnail_id_at = resource.id_at;
    if (resource.cut || resource.data + resource.size > block.size()) {
      fault.why = "they run past their end";
      return false;
    }
    if (is_thumbnail(resource.id) && resource.size >= 28 &&
        !thumbnail_fits(block.data() + resource.data, resource.size)) {
      fault.why = "their thumbnail does not fit them";
      return false;
    }
    fault.thumbnail_id_at = ResourcesFault::none;
    return true;
  });
  return fault;
}

ResourceThumbnails photoshop_thumbnails(const std::vector<unsigned char>& block) {
  ResourceThumbnails found;
  bool first_exif = false;
  for_each_resource(block, [&](const Resource& resource) {
    // FreeImage reads nothing of an empty resource.
    if (resource.cut || resource.size == 0) return true;
    if (is_thumbnail(resource.id)) found.ids.push_back(resource.id_at);
    if (resource.id == 1058 || (resource.id == 1059 && !first_exif)) {
      first_exif = first_exif || resource.id == 1058;
      found.exif_at = resource.data;
      // FreeImage reads an odd resource's pad byte as its own.
      found.exif_size = static_cast<std::size_t>(std::min<std::uint64_t>(
          resource.size + (resource.size % 2), block.size() - resource.data));
    }
    return true;
  });
  return found;
}
