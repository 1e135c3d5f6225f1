// OpenEXR: FreeImage's reader takes the channel list as Y, RGB, RGBA or
// luminance and chroma, and gets some of what it takes wrong. Its header,
// a list of attributes behind the magic number and version, is read here
// for what it would misread: a data window above row 0, whose offset it
// works out in 32 bits and so writes far outside the image; a lone R, G or B
// channel, or any other but Y, read as black; alpha beside Y dropped; the
// last row of luminance and chroma left black. The first two are shown to
// it in a form it reads right; the rest are refused.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bytes.h"
#include "format_readers.h"

namespace {

constexpr unsigned tiled_flag = 0x200;
constexpr unsigned multipart_flags = 0x1800;  // deep data, several parts
constexpr int uint_samples = 0;
constexpr int half_samples = 1;
constexpr std::size_t most_attributes = 1024;
constexpr std::size_t most_channels = 1024;

struct Channel {
  std::string name;
  long long name_at = 0;
  int type = 0;
  int y_sampling = 1;
};

struct ExrHeader {
  bool tiled = false;
  std::vector<Channel> channels;  // by name, as the library holds them
  long long window_at = 0;        // the dataWindow's four coordinates
  int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  int compression = 0;
  unsigned tile_width = 0, tile_height = 0;
  long long end = 0;  // where the offset table starts
};

std::int32_t little_int(const unsigned char* b) { return static_cast<std::int32_t>(little32(b)); }

// The string of at most 255 bytes at `at`, which ends with a zero byte.
bool string_at(ImageSource& source, long long at, std::string& text) {
  unsigned char bytes[256];
  const std::uint64_t size = size_of(source);
  if (at < 0 || static_cast<std::uint64_t>(at) >= size) return false;
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>(sizeof bytes, size - static_cast<std::uint64_t>(at)));
  if (!bytes_at(source, at, bytes, count)) return false;
  const auto* end = std::find(bytes, bytes + count, 0);
  if (end == bytes + count) return false;
  text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(end - bytes));
  return true;
}

bool read_channels(ImageSource& source, long long at, long long end, ExrHeader& header) {
  while (at < end) {
    std::string name;
    if (!string_at(source, at, name)) return false;
    if (name.empty()) break;
    unsigned char fields[16];
    if (header.channels.size() == most_channels ||
        !bytes_at(source, at + static_cast<long long>(name.size()) + 1, fields, sizeof fields)) {
      return false;
    }
    header.channels.push_back({name, at, little_int(fields), little_int(fields + 12)});
    at += static_cast<long long>(name.size()) + 1 + 16;
  }
  std::sort(header.channels.begin(), header.channels.end(),
            [](const Channel& a, const Channel& b) { return a.name < b.name; });
  return !header.channels.empty();
}

// The attributes the reader decides by; false for a file of several parts
// or deep data, which it reads otherwise, or a header that cannot be read.
bool read_exr_header(ImageSource& source, ExrHeader& header) {
  unsigned char start[8];
  if (!bytes_at(source, 0, start, sizeof start) || little32(start) != 0x01312f76U) return false;
  const unsigned flags = little32(start + 4);
  if ((flags & multipart_flags) != 0) return false;
  header.tiled = (flags & tiled_flag) != 0;
  long long at = 8;
  bool window = false;
  for (std::size_t count = 0; count < most_attributes; ++count) {
    std::string name;
    std::string type;
    if (!string_at(source, at, name)) return false;
    if (name.empty()) {
      header.end = at + 1;
      return window;
    }
    at += static_cast<long long>(name.size()) + 1;
    unsigned char size_bytes[4];
    if (!string_at(source, at, type)) return false;
    at += static_cast<long long>(type.size()) + 1;
    if (!bytes_at(source, at, size_bytes, sizeof size_bytes)) return false;
    const std::int32_t size = little_int(size_bytes);
    if (size < 0) return false;
    at += 4;
    unsigned char value[16];
    if (name == "channels" && type == "chlist") {
      if (!read_channels(source, at, at + size, header)) return false;
    } else if (name == "dataWindow" && type == "box2i" && size == 16) {
      if (!bytes_at(source, at, value, 16)) return false;
      header.window_at = at;
      header.min_x = little_int(value);
      header.min_y = little_int(value + 4);
      header.max_x = little_int(value + 8);
      header.max_y = little_int(value + 12);
      window = true;
    } else if (name == "compression" && size == 1) {
      if (!bytes_at(source, at, value, 1)) return false;
      header.compression = value[0];
    } else if (name == "tiles" && type == "tiledesc" && size == 9) {
      if (!bytes_at(source, at, value, 9)) return false;
      header.tile_width = little32(value);
      header.tile_height = little32(value + 4);
    }
    at += size;
  }
  return false;
}

bool has(const ExrHeader& header, const char* name) {
  return std::any_of(header.channels.begin(), header.channels.end(),
                     [&](const Channel& c) { return c.name == name; });
}

// The pixels from `low` to `high`, as far as an unsigned holds.
unsigned span(std::int32_t low, std::int32_t high) {
  const std::int64_t pixels = static_cast<std::int64_t>(high) - low + 1;
  return static_cast<unsigned>(
      std::min<std::int64_t>(pixels, std::numeric_limits<unsigned>::max()));
}

bool is_colour(const std::string& name) { return name == "R" || name == "G" || name == "B"; }

// The scan lines each block of a scan-line file holds, by compression.
unsigned lines_in_block(int compression) {
  switch (compression) {
    case 0:  // none
    case 1:  // run-length
    case 2:  // deflate, a line at a time
      return 1;
    case 3:  // deflate
    case 5:  // PXR24
      return 16;
    case 9:  // DWAB
      return 256;
    default:  // PIZ, B44, B44A, DWAA
      return 32;
  }
}

void put_little(unsigned char* b, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (unsigned i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>((bits >> (8U * i)) & 0xFFU);
}

bool patch_int(ImageSource& source, long long at, std::int32_t value) {
  unsigned char bytes[4];
  put_little(bytes, value);
  return patch_image_source(source, at, bytes, sizeof bytes);
}

// The data window and every block's first row moved down by `rows`, which
// keeps each channel's sampling: the picture is the same, its rows counted
// from another origin. A tiled file counts its tiles from the window.
bool move_window_down(ImageSource& source, const ExrHeader& header, std::int32_t rows) {
  if (!patch_int(source, header.window_at + 4, header.min_y + rows) ||
      !patch_int(source, header.window_at + 12, header.max_y + rows)) {
    return false;
  }
  if (header.tiled) return true;
  const auto height =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(header.max_y) - header.min_y + 1);
  const std::uint64_t blocks = ceil_div(height, lines_in_block(header.compression));
  // A patch for each block's row.
  source.patch_room = static_cast<std::size_t>(
      std::min<std::uint64_t>(most_patches, plus(source.patch_count, blocks)));
  for (std::uint64_t i = 0; i < blocks; ++i) {
    unsigned char entry[8];
    if (!bytes_at(source, header.end + static_cast<long long>(i * 8), entry, sizeof entry)) {
      return false;
    }
    const std::uint64_t offset = (std::uint64_t{little32(entry + 4)} << 32U) | little32(entry);
    unsigned char first[4];
    if (offset > size_of(source) || !bytes_at(source, static_cast<long long>(offset), first, 4) ||
        !patch_int(source, static_cast<long long>(offset), little_int(first) + rows)) {
      return false;
    }
  }
  return true;
}

// Where the library's read would misread the channels, the words why.
const char* channels_misread(const ExrHeader& header) {
  const std::vector<Channel>& channels = header.channels;
  const int first_type = channels.front().type;
  const bool mixed = std::any_of(channels.begin(), channels.end(),
                                 [&](const Channel& c) { return c.type != first_type; });
  const bool rgb = has(header, "R") && has(header, "G") && has(header, "B");
  const std::size_t count = channels.size();
  if (mixed && !(count > 4 ? rgb && has(header, "A") : count == 4 && rgb)) {
    return "FreeImage takes half and float channels together only beside RGB";
  }
  if (first_type == uint_samples) return "FreeImage takes no OpenEXR of unsigned integer samples";
  const bool luminance_chroma = has(header, "Y") && has(header, "RY") && has(header, "BY");
  if (count == 1) {
    return has(header, "Y") ? nullptr
                            : "FreeImage reads a lone OpenEXR channel but Y, R, G or B as black";
  }
  if (count == 2) {
    const std::string& other = channels[channels[0].name == "Y" ? 1 : 0].name;
    if (!has(header, "Y")) return "FreeImage reads two OpenEXR channels without Y as black";
    if (other == "A") return "FreeImage drops the alpha beside OpenEXR grey";
    return nullptr;
  }
  if (rgb) return nullptr;
  if (luminance_chroma && count == 3) {
    return "FreeImage leaves the last row of OpenEXR luminance and chroma black";
  }
  if (luminance_chroma) return "FreeImage takes OpenEXR luminance and chroma alone, without alpha";
  return "FreeImage takes OpenEXR channels as Y, RGB, RGBA or luminance and chroma alone";
}

}  // namespace

// A data window above row 0 is shown moved down to it, every block's row
// with it, where the patches go round; a lone R, G or B channel is shown
// as Y, which the mend puts back.
bool exr_conceal(ImageSource& source, LoadVerdict& verdict) {
  ExrHeader header;
  if (!read_exr_header(source, header)) return false;
  if (header.channels.size() == 1 && is_colour(header.channels.front().name)) {
    static const unsigned char grey[] = {'Y'};
    patch_image_source(source, header.channels.front().name_at, grey, sizeof grey);
  }
  const std::int64_t rows = -static_cast<std::int64_t>(header.min_y);
  if (header.min_y < 0 && header.max_y >= header.min_y &&
      (header.max_y + rows > std::numeric_limits<std::int32_t>::max() ||
       !move_window_down(source, header, static_cast<std::int32_t>(rows)))) {
    verdict.misread = "FreeImage crashes on a data window above row 0 of this many blocks";
  }
  return false;
}

const char* exr_misread(ImageSource& source) {
  ExrHeader header;
  if (!read_exr_header(source, header)) return nullptr;
  return channels_misread(header);
}

// A lone R, G or B channel, read as grey, is put back in its place.
FIBITMAP* exr_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  ExrHeader header;
  if (FreeImage_GetImageType(image) != FIT_FLOAT || !read_exr_header(own, header) ||
      header.channels.size() != 1 || !is_colour(header.channels.front().name)) {
    return image;
  }
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  FIBITMAP* colour =
      FreeImage_AllocateT(FIT_RGBF, static_cast<int>(width), static_cast<int>(height));
  if (colour == nullptr) {
    FreeImage_Unload(image);
    return nullptr;
  }
  const std::string& name = header.channels.front().name;
  const std::size_t band = name == "R" ? 0 : name == "G" ? 1 : 2;
  for (unsigned y = 0; y < height; ++y) {
    const auto* grey =
        reinterpret_cast<const float*>(FreeImage_GetScanLine(image, static_cast<int>(y)));
    auto* pixel = reinterpret_cast<float*>(FreeImage_GetScanLine(colour, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) {
      pixel[std::size_t{3} * x + band] = grey[x];
    }
  }
  FreeImage_Unload(image);
  return colour;
}

// The library holds a block of the file as read, and where it is
// compressed, as inflated and again for the compressor's own use: a tile,
// which may be far larger than the image, or a block of scan lines.
// The library's read of the header alone holds its block buffers already:
// the image the header describes is weighed, with them, before that read.
void exr_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  ExrHeader header;
  if (!read_exr_header(source, header) || header.max_x < header.min_x ||
      header.max_y < header.min_y) {
    return;
  }
  EmbeddedImage image;
  image.claim.width = span(header.min_x, header.max_x);
  image.claim.height = span(header.min_y, header.max_y);
  const bool rgb = has(header, "R") && has(header, "G") && has(header, "B");
  const bool luminance_chroma = has(header, "RY") && has(header, "BY");
  image.claim.bpp = rgb && has(header, "A") ? 128 : rgb || luminance_chroma ? 96 : 32;
  images.push_back(image);
}

// The mend of a lone colour channel holds an RGB image beside the grey.
std::uint64_t exr_decoding(ImageSource& source, const Claim& claim) {
  ImageSource own = own_bytes(source);
  ExrHeader header;
  if (!read_exr_header(own, header)) return 0;
  std::uint64_t pixel = 0;
  for (const Channel& channel : header.channels) pixel += channel.type == half_samples ? 2 : 4;
  const std::uint64_t block = header.tiled ? times(header.tile_width, header.tile_height)
                                           : times(claim.width, lines_in_block(header.compression));
  const std::uint64_t mend = header.channels.size() == 1 && is_colour(header.channels[0].name)
                                 ? times(times(claim.width, claim.height), 12)
                                 : 0;
  return plus(times(times(block, pixel), header.compression == 0 ? 1 : 3), mend);
}

// The row.
extern const FormatRow exr_row = {
    .format = FIF_EXR,
    .name = "EXR",
    .claim = library_header(),
    .floor = no_hook(
        "its compressions have no floor worked out here; the claim is weighed against memory"),
    // Not inside: the header's own image, whose buffers its header-only read holds.
    .embedded = exr_embedded,
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    // Not metadata: a data window it would crash on, a lone channel it reads as black.
    .conceal = exr_conceal,
    .misread = exr_misread,
    .mend = exr_mend,
    // Its block of rows or its tile, as read and inflated (measured).
    .decoding = exr_decoding,
    .pages = no_hook(one_image),
};
