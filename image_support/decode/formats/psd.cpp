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

// The header's fields FreeImage decides by, and where the sections start.
struct PsdHeader {
  bool big = false;  // the large-document form
  unsigned channels = 0;
  unsigned mode = 0;
  long long resources = 0;  // the image resources' length field
  long long layers = 0;     // the layer and mask section's length field
  bool transparency = false;
};

constexpr unsigned indexed_mode = 2;
constexpr unsigned cmyk_mode = 4;
constexpr unsigned multichannel_mode = 7;

bool read_psd_header(ImageSource& source, PsdHeader& header) {
  unsigned char start[26];
  if (!bytes_at(source, 0, start, sizeof start) || big16(start + 4) < 1) return false;
  header.big = big16(start + 4) == 2;
  header.channels = big16(start + 12);
  header.mode = big16(start + 24);
  unsigned char length[8];
  if (!bytes_at(source, 26, length, 4)) return false;
  header.resources = 30 + static_cast<long long>(big32(length));
  if (!bytes_at(source, header.resources, length, 4)) return false;
  header.layers = header.resources + 4 + static_cast<long long>(big32(length));
  // A negative count of layers says the merged image's first extra channel
  // is its transparency.
  const unsigned size = header.big ? 8 : 4;
  unsigned char info[18];
  if (bytes_at(source, header.layers, info, 2 * size + 2)) {
    const std::uint64_t section = header.big ? big64(info) : big32(info);
    const std::uint64_t layer_info = header.big ? big64(info + 8) : big32(info + 4);
    const auto count = static_cast<std::int16_t>(big16(info + std::size_t{2} * size));
    header.transparency = section > 0 && layer_info > 0 && count < 0;
  }
  return true;
}

// The colour channels of each mode FreeImage reads into an image of one.
bool one_channel_mode(unsigned mode) { return mode <= indexed_mode || mode == 8; }

// Whether the resources hold the count of an indexed image's colours.
bool counts_colours(const std::vector<unsigned char>& block) {
  std::size_t at = 0;
  while (at + 12 <= block.size() && std::equal(block.data() + at, block.data() + at + 4, "8BIM")) {
    if (big16(block.data() + at + 4) == 1046) return true;
    const std::size_t name = block[at + 6];
    const std::size_t size_at = at + 6 + ((name + 2) & ~std::size_t{1});
    if (size_at + 4 > block.size()) return false;
    const std::uint64_t size = big32(block.data() + size_at);
    at = size_at + 4 +
         static_cast<std::size_t>(std::min<std::uint64_t>(size + size % 2, block.size()));
  }
  return false;
}

// An indexed PSD's colour table, whatever it holds, FreeImage takes only
// beside the resource that counts its colours; where there is none, it is
// shown one, first of the resources, and their length with it.
void show_palette_count(ImageSource& source, bool counted) {
  PsdHeader header;
  unsigned char length[4];
  if (counted || !read_psd_header(source, header) || header.mode != indexed_mode ||
      !bytes_at(source, 26, length, sizeof length) || big32(length) != 768 ||
      !bytes_at(source, header.resources, length, sizeof length)) {
    return;
  }
  static const unsigned char count[] = {'8', 'B', 'I', 'M', 0x04, 0x16, 0, 0, 0, 0, 0, 2, 1, 0};
  const std::uint32_t size = big32(length) + sizeof count;
  const unsigned char shown[4] = {
      static_cast<unsigned char>(size >> 24U), static_cast<unsigned char>(size >> 16U),
      static_cast<unsigned char>(size >> 8U), static_cast<unsigned char>(size)};
  if (patch_image_source(source, header.resources, shown, sizeof shown)) {
    splice_image_source(source, header.resources + 4, 0, count, sizeof count);
  }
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
bool psd_conceal(ImageSource& source, LoadVerdict& verdict) {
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
            note_left_out(verdict, "thumbnail", "it does not fit its resource");
  }
  const ResourceThumbnails thumbnails = photoshop_thumbnails(block);
  for (const std::size_t id_at : thumbnails.ids) {
    if (id_at == fault.thumbnail_id_at) continue;
    if (!hide_thumbnail(source, verdict, start + static_cast<long long>(id_at), unknown_id,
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
    hide_thumbnail(source, verdict, start + static_cast<long long>(thumbnails.exif_at) + link,
                   no_link, sizeof no_link);
  }
  show_palette_count(source, counts_colours(block));
  return noted;
}

// The transparency of a merged image FreeImage reads into grey, indexed or
// CMYK samples alone; a multichannel PSD of four channels or more, which it
// reads as CMYK but for black, left as it is.
const char* psd_misread(ImageSource& source) {
  PsdHeader header;
  if (!read_psd_header(source, header)) return nullptr;
  if (header.transparency && one_channel_mode(header.mode) && header.channels >= 2) {
    return "FreeImage drops the transparency of one-channel PSD";
  }
  if (header.transparency && header.mode == cmyk_mode && header.channels >= 5) {
    return "FreeImage drops the transparency of CMYK PSD";
  }
  if (header.mode == multichannel_mode && header.channels >= 4) {
    return "FreeImage misreads the fourth channel of multichannel PSD";
  }
  return nullptr;
}

// The row.
extern const FormatRow psd_row = {
    .format = FIF_PSD,
    .name = "PSD",
    .claim = library_header(),
    .floor = psd_floor,
    .embedded =
        no_hook("its thumbnails, which FreeImage also decodes, are kept from it (psd_conceal)"),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    // CMYK and Lab it converts to RGB by its own formulas.
    .conceal = psd_conceal,
    .misread = psd_misread,
    .mend = no_hook(refused_first),
    .decoding = psd_decoding,
    .pages = no_hook(one_image),
};
