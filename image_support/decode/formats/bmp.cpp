// BMP: the exact pixel bytes of an uncompressed or bit-field image, rows
// padded to 4 bytes, after the file and info headers. Run-length BMPs may
// skip pixels; JPEG and PNG inside have floors of their own, not weighed.
//
// FreeImage takes only the 40-byte info header and OS/2 1.x's 12-byte one,
// so a BMP of any other is shown to it with a 40-byte header in its place,
// the bit-field masks after it where it reads them; a bare DIB is shown with
// a file header before it. What cannot be shown is refused with words.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "bmp_layout.h"
#include "bytes.h"
#include "format_readers.h"

namespace bmp {

namespace {

bool own_bytes_at(ImageSource& source, long long offset, unsigned char* bytes, std::size_t count) {
  return read_own_image_source(source, offset, bytes, count) == count;
}

// The sizes writers give: OS/2 1.x, OS/2 2.x's shortest and longest, the
// 40-byte header and the versions that grow it.
bool known_size(std::uint32_t size) {
  constexpr std::uint32_t known[] = {12, 16, 40, 52, 56, 64, 108, 124};
  return std::find(std::begin(known), std::end(known), size) != std::end(known);
}

// The palette's entries as FreeImage counts them.
std::uint64_t palette_entries(const Layout& layout) {
  if (layout.bits > 8) return layout.colours;
  const std::uint64_t most = std::uint64_t{1} << layout.bits;
  return layout.colours == 0 || layout.colours > most ? most : layout.colours;
}

void read_masks(ImageSource& source, const unsigned char* header, Layout& layout) {
  if (!layout.fields()) return;
  if (layout.info_size >= 52) {
    for (std::size_t i = 0; i < 3; ++i) layout.masks[i] = little32(header + 40 + 4 * i);
    if (layout.info_size >= 56) layout.masks[3] = little32(header + 52);
    return;
  }
  const std::size_t count = layout.compression == alpha_bit_fields ? 4 : 3;
  unsigned char masks[16];
  if (!own_bytes_at(source, layout.info_at + layout.info_size, masks, 4 * count)) return;
  for (std::size_t i = 0; i < count; ++i) layout.masks[i] = little32(masks + 4 * i);
  layout.masks_after = static_cast<std::uint32_t>(4 * count);
}

}  // namespace

bool read_layout(ImageSource& source, Layout& layout) {
  unsigned char start[2];
  if (!own_bytes_at(source, 0, start, sizeof start)) return false;
  layout.info_at = start[0] == 'B' && start[1] == 'M' ? file_header_size : 0;
  unsigned char header[124] = {};
  if (!own_bytes_at(source, layout.info_at, header, 4)) return false;
  layout.info_size = little32(header);
  if (!known_size(layout.info_size) ||
      !own_bytes_at(source, layout.info_at, header, layout.info_size)) {
    return false;
  }
  layout.os2 = layout.info_size == 12 || layout.info_size == 16 || layout.info_size == 64;
  if (layout.info_size == 12) {
    layout.width = little16(header + 4);
    layout.height = little16(header + 6);
    layout.planes = little16(header + 8);
    layout.bits = little16(header + 10);
  } else {
    // OS/2 2.x may end its header early; the fields left off are 0.
    layout.width = static_cast<std::int32_t>(little32(header + 4));
    layout.height = static_cast<std::int32_t>(little32(header + 8));
    layout.planes = little16(header + 12);
    layout.bits = little16(header + 14);
    layout.compression = little32(header + 16);
    layout.colours = little32(header + 32);
    read_masks(source, header, layout);
  }
  if (layout.bare_dib()) {
    const std::uint64_t entry = layout.info_size == 12 ? 3 : 4;
    layout.pixels_at = layout.info_size + layout.masks_after + palette_entries(layout) * entry;
  } else {
    unsigned char offset[4];
    if (!own_bytes_at(source, 10, offset, sizeof offset)) return false;
    layout.pixels_at = little32(offset);
  }
  return true;
}

namespace {

void put32(unsigned char* at, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8U * i));
}

bool run_length(const Layout& layout) {
  return layout.compression == run_length_8 || layout.compression == run_length_4;
}

// The compression FreeImage is shown: bit fields under the code it takes.
std::uint32_t shown_compression(const Layout& layout) {
  return layout.compression == alpha_bit_fields ? bit_fields : layout.compression;
}

// Its height: FreeImage refuses run-length rows top down, so they are shown
// bottom up and turned back over after (bmp_mend).
std::int64_t shown_height(const Layout& layout) {
  return run_length(layout) ? static_cast<std::int64_t>(layout.rows()) : layout.height;
}

// The 40-byte header FreeImage is shown, with the red, green and blue masks
// after it where the file's header held them: `bytes` holds 52 at least.
std::size_t shown_header(ImageSource& source, const Layout& layout, unsigned char* bytes) {
  std::memset(bytes, 0, 52);
  if (layout.info_size == 12) {
    if (!own_bytes_at(source, layout.info_at, bytes, 12)) return 0;
    return 12;
  }
  const std::uint32_t kept = std::min<std::uint32_t>(layout.info_size, info_size);
  if (!own_bytes_at(source, layout.info_at, bytes, kept)) return 0;
  put32(bytes, info_size);
  put32(bytes + 8, static_cast<std::uint32_t>(shown_height(layout)));
  put32(bytes + 16, shown_compression(layout));
  if (!layout.fields() || layout.masks_after != 0) return info_size;
  for (std::size_t i = 0; i < 3; ++i) put32(bytes + info_size + 4 * i, layout.masks[i]);
  return info_size + 12;
}

// A BMP whose header FreeImage takes: the compression and height patched
// where they are shown otherwise.
bool patch_header(ImageSource& source, const Layout& layout) {
  unsigned char field[4];
  if (shown_compression(layout) != layout.compression) {
    put32(field, shown_compression(layout));
    if (!patch_image_source(source, layout.info_at + 16, field, 4)) return false;
  }
  if (layout.info_size != 12 && shown_height(layout) != layout.height) {
    put32(field, static_cast<std::uint32_t>(shown_height(layout)));
    if (!patch_image_source(source, layout.info_at + 8, field, 4)) return false;
  }
  return true;
}

// Any other header, and a bare DIB: one splice in the header's place, of the
// file header too where there is none, and the pixels' offset moved with it.
bool splice_header(ImageSource& source, const Layout& layout) {
  unsigned char shown[file_header_size + 52];
  const long long from = layout.bare_dib() ? file_header_size : 0;
  const std::size_t header = shown_header(source, layout, shown + from);
  if (header == 0) return false;
  const std::size_t length = static_cast<std::size_t>(from) + header;
  const auto moved = static_cast<std::int64_t>(length) - layout.info_size;
  const std::uint64_t pixels_at = layout.pixels_at + static_cast<std::uint64_t>(moved);
  if (pixels_at > 0xFFFFFFFFULL) return false;
  if (layout.bare_dib()) {
    shown[0] = 'B';
    shown[1] = 'M';
    put32(shown + 2, 0);
    put32(shown + 6, 0);
    put32(shown + 10, static_cast<std::uint32_t>(pixels_at));
  } else {
    unsigned char offset[4];
    put32(offset, static_cast<std::uint32_t>(pixels_at));
    if (!patch_image_source(source, 10, offset, 4)) return false;
  }
  return splice_image_source(source, layout.info_at, layout.info_size, shown, length);
}

}  // namespace

}  // namespace bmp

Floor bmp_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[34];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint32_t info_size = little32(header + 14);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  unsigned bits = 0;
  std::uint32_t compression = 0;
  if (info_size == 12) {  // OS/2 1.x: never compressed
    width = little16(header + 18);
    height = little16(header + 20);
    bits = little16(header + 24);
  } else if (info_size >= 40) {
    // A negative height stands rows top down.
    const auto signed_width = static_cast<std::int32_t>(little32(header + 18));
    const auto signed_height =
        static_cast<std::int64_t>(static_cast<std::int32_t>(little32(header + 22)));
    width = signed_width < 0 ? 0 : static_cast<std::uint64_t>(signed_width);
    height = static_cast<std::uint64_t>(signed_height < 0 ? -signed_height : signed_height);
    bits = little16(header + 28);
    compression = little32(header + 30);
  } else {
    return floor;
  }
  if (compression != 0 && compression != 3 && compression != 6) return floor;
  floor.least =
      plus(14 + std::uint64_t{info_size}, times(ceil_div(times(width, bits), 32) * 4, height));
  return floor;
}

// Where the form shown needs it: a 40-byte header for any other, a file
// header before a bare DIB, bit fields under the code FreeImage takes,
// run-length rows bottom up; and the end-of-bitmap code FreeImage's 8-bit
// run-length reader wants where the rows end otherwise (bmp::walk_runs).
bool bmp_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  bmp::Layout layout;
  if (!bmp::read_layout(source, layout)) return false;
  if (layout.compression == bmp::run_length_8 && layout.bits == 8) {
    const bmp::RunWalk walk = bmp::walk_runs(source, layout);
    const unsigned char end_of_bitmap = 1;
    if (walk.end >= 0 && !walk.crosses) patch_image_source(source, walk.end, &end_of_bitmap, 1);
  }
  if (bmp::taken_as_is(layout) && !layout.bare_dib()) return bmp::patch_header(source, layout);
  return bmp::splice_header(source, layout);
}

namespace {

char misread_words[80];

const char* said(const char* format, unsigned value) {
  std::snprintf(misread_words, sizeof misread_words, format, value);
  return misread_words;
}

// The compression's words, where FreeImage reads none of it.
const char* unread_compression(const bmp::Layout& layout) {
  const std::uint32_t compression = layout.compression;
  if (compression == bmp::rgb || compression == bmp::run_length_8 ||
      compression == bmp::run_length_4) {
    return nullptr;
  }
  if (layout.os2) {
    if (compression == bmp::os2_huffman) return "FreeImage reads no BMP of Huffman-coded rows";
    if (compression == bmp::os2_run_length_24) {
      return "FreeImage reads no BMP of 24-bit run-length rows";
    }
  } else {
    if (layout.fields()) return nullptr;
    if (compression == 4) return "FreeImage reads no BMP of JPEG data";
    if (compression == 5) return "FreeImage reads no BMP of PNG data";
  }
  return said("FreeImage reads no BMP of compression %u", compression);
}

// A compression beside a depth it does not go with: FreeImage refuses it
// below 16 bits and reads the data as pixels above.
const char* mismatched_compression(const bmp::Layout& layout) {
  const char* what = nullptr;
  if (layout.compression == bmp::run_length_8 && layout.bits != 8) what = "8-bit runs";
  if (layout.compression == bmp::run_length_4 && layout.bits != 4) what = "4-bit runs";
  if (layout.fields() && layout.bits < 16) what = "bit fields";
  if (what == nullptr) return nullptr;
  std::snprintf(misread_words, sizeof misread_words, "FreeImage reads no %u-bit BMP of %s",
                layout.bits, what);
  return misread_words;
}

}  // namespace

const char* bmp_misread(ImageSource& source) {
  bmp::Layout layout;
  if (!bmp::read_layout(source, layout)) {
    unsigned char start[18];
    const std::size_t got = read_own_image_source(source, 0, start, sizeof start);
    if (got >= 2 && start[0] == 'B' && start[1] == 'A') {
      return "FreeImage reads no OS/2 bitmap array";
    }
    if (got < sizeof start) return nullptr;
    return said("FreeImage reads no BMP info header of %u bytes",
                little32(start + (start[0] == 'B' && start[1] == 'M' ? 14 : 0)));
  }
  if (const char* words = unread_compression(layout)) return words;
  const unsigned bits = layout.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return said("FreeImage reads no BMP of %u bits a pixel", bits);
  }
  if (layout.info_size != 12) {
    if (layout.planes != 1) return said("FreeImage reads no BMP of %u planes", layout.planes);
    if (layout.width < 0) return "FreeImage reads no BMP of negative width";
  }
  if (const char* words = mismatched_compression(layout)) return words;
  if (layout.compression == bmp::run_length_8 && bmp::walk_runs(source, layout).crosses) {
    return "FreeImage misreads run-length BMP codes that cross a row's end";
  }
  return nullptr;
}

bool bmp_form(ImageSource& source, const char* name) {
  // A bare DIB has no signature: its name says what it is.
  const std::size_t length = std::strlen(name);
  if (length < 4 || name[length - 4] != '.') return false;
  for (std::size_t i = 0; i < 3; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[length - 3 + i])) != "dib"[i]) return false;
  }
  bmp::Layout layout;
  return bmp::read_layout(source, layout) && layout.bare_dib();
}

// The row.
extern const FormatRow bmp_row = {
    .format = FIF_BMP,
    .name = "BMP",
    .claim = library_header(),
    .floor = bmp_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook("a cut file shows in its reads; a damaged run-length BMP fails and says so"),
    // Not metadata: a header it takes in place of the file's, and the
    // run-length reader's end codes.
    .conceal = bmp_conceal,
    .misread = bmp_misread,
    .mend = bmp_mend,
    // A mend of bit fields into another depth.
    .decoding = bmp_decoding,
    .pages = no_hook(one_image),
};
