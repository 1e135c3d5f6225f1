// PSD and PSB: the image data section after the colour mode data, the
// resources and the layers, each behind its length. Run-length data starts
// with a byte count for every row of every channel: the rows must be there.
#include <algorithm>
#include <vector>

#include "bytes.h"
#include "compression.h"
#include "exif_structure.h"
#include "format_readers.h"
#include "photoshop_resources.h"

namespace {

// The sum of the run-length rows' byte counts, `rows` of them of `size`
// bytes each from `at`, read in blocks; ~0 where the table runs past the end.
std::uint64_t row_counts_sum(ImageSource& source, long long at, std::uint64_t rows, unsigned size) {
  std::uint64_t sum = 0;
  std::vector<unsigned char> block(std::size_t{4096} * size);
  while (rows > 0) {
    const std::uint64_t here = std::min<std::uint64_t>(rows, 4096);
    if (!bytes_at(source, at, block.data(), here * size)) return ~0ULL;
    for (std::uint64_t i = 0; i < here; ++i) {
      sum += size == 4 ? big32(block.data() + i * 4) : big16(block.data() + i * 2);
    }
    at += static_cast<long long>(here * size);
    rows -= here;
  }
  return sum;
}

}  // namespace

Floor psd_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[26];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header + 4) < 1) return floor;
  const bool big = big16(header + 4) == 2;
  const std::uint64_t channels = big16(header + 12);
  const std::uint64_t height = big32(header + 14);
  const std::uint64_t width = big32(header + 18);
  const std::uint64_t depth = big16(header + 22);
  long long at = 26;
  for (int section = 0; section < 3; ++section) {
    unsigned char length[8];
    const bool wide = big && section == 2;
    if (!bytes_at(source, at, length, wide ? 8 : 4)) return floor;
    const std::uint64_t size = wide ? big64(length) : big32(length);
    if (size > size_of(source)) return floor;
    at += (wide ? 8 : 4) + static_cast<long long>(size);
  }
  unsigned char compression[2];
  if (!bytes_at(source, at, compression, sizeof compression)) return floor;
  const std::uint64_t row = ceil_div(times(width, depth), 8);
  const std::uint64_t rows = times(channels, height);
  const std::uint64_t raw = times(rows, row);
  const std::uint64_t before = static_cast<std::uint64_t>(at) + 2;
  switch (big16(compression)) {
    case 0:
      floor.least = plus(before, raw);
      break;
    case 1: {
      const unsigned count_size = big ? 4 : 2;
      const std::uint64_t table = times(rows, count_size);
      if (plus(before, table) > size_of(source)) {
        floor.least = plus(before, table);
        break;
      }
      const std::uint64_t counted = row_counts_sum(source, at + 2, rows, count_size);
      // No row of PackBits is shorter than its rule allows, nor than its count says.
      floor.least = plus(plus(before, table),
                         std::max(counted, times(rows, 2 * ceil_div(row, packbits_run))));
      break;
    }
    case 2:
    case 3:
      floor.least = plus(before, raw / deflate_best);
      break;
    default:
      break;
  }
  return floor;
}

// A thumbnail resource that does not fit its block, on which FreeImage
// crashes, is kept from it by showing its ID as one FreeImage passes over,
// which it skips by its size within the section: the rest stays in place.
// Every other thumbnail is kept from it so too, silently, as the result holds
// none: a thumbnail resource's, and the EXIF resource's (its pointer to the
// thumbnail's directory shown as 0), each of which FreeImage would decode.
bool psd_conceal(ImageSource& source) {
  unsigned char length[4];
  if (!bytes_at(source, 26, length, sizeof length)) return false;
  const long long resources = 30 + static_cast<long long>(big32(length));
  if (!bytes_at(source, resources, length, sizeof length)) return false;
  const std::uint64_t size = big32(length);
  if (size > size_of(source)) return false;
  std::vector<unsigned char> block(size);
  if (!bytes_at(source, resources + 4, block.data(), block.size())) return false;
  const long long start = resources + 4;
  static const unsigned char unknown_id[] = {0, 0};
  const ResourcesFault fault = photoshop_resources_fault(block);
  bool noted = false;
  if (fault.why != nullptr && fault.thumbnail_id_at != ResourcesFault::none) {
    noted = patch_image_source(source, start + static_cast<long long>(fault.thumbnail_id_at),
                               unknown_id, sizeof unknown_id) &&
            note_left_out(source, "thumbnail", "it does not fit its resource");
  }
  const ResourceThumbnails thumbnails = photoshop_thumbnails(block);
  for (const std::size_t id_at : thumbnails.ids) {
    if (id_at == fault.thumbnail_id_at) continue;
    if (!hide_thumbnail(source, start + static_cast<long long>(id_at), unknown_id,
                        sizeof unknown_id)) {
      return noted;
    }
  }
  const long long link =
      thumbnails.exif_size == 0
          ? -1
          : exif_thumbnail_link(block.data() + thumbnails.exif_at, thumbnails.exif_size);
  static const unsigned char no_link[4] = {0, 0, 0, 0};
  if (link >= 0) {
    hide_thumbnail(source, start + static_cast<long long>(thumbnails.exif_at) + link, no_link,
                   sizeof no_link);
  }
  return noted;
}
