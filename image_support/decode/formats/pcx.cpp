// PCX: every row of every plane, run-length coded at best 63 bytes for two.
#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

constexpr long long bits_at = 3;
constexpr long long right_at = 8;
constexpr long long bottom_at = 10;
constexpr long long planes_at = 65;
constexpr long long row_bytes_at = 66;

struct Rows {
  bool run_length = false;
  std::uint64_t height = 0;
  std::uint64_t bytes = 0;  // of a row: every plane's
};

Rows rows_of(const unsigned char* header) {
  Rows rows;
  rows.run_length = header[2] == 1;
  const int top = static_cast<int>(little16(header + 6));
  const int bottom = static_cast<int>(little16(header + 10));
  rows.height = bottom >= top ? static_cast<std::uint64_t>(bottom - top + 1) : 0;
  rows.bytes = std::uint64_t{header[65]} * little16(header + 66);
  return rows;
}

struct Walked {
  std::uint64_t end = 0;  // past the end of the file where it ends first
  bool run_crosses_a_row = false;
};

// Where FreeImage's read of the rows ends. Its reader fills a 2 KiB buffer
// and never looks at how much a read found, so a cut shows in no read. Each
// row is decoded alone, a run of count 0 writes 256 bytes, and a run that
// crosses the row's end is cut off there.
Walked walk_rows(ImageSource& source, const Rows& rows) {
  Walked walked;
  if (!rows.run_length) {
    walked.end = plus(128, times(rows.height, rows.bytes));
    return walked;
  }
  ForwardBytes bytes(source, 128);
  for (std::uint64_t y = 0; y < rows.height; ++y) {
    std::uint64_t decoded = 0;
    while (decoded < rows.bytes) {
      unsigned char value = 0;
      if (!bytes.next(value)) {
        walked.end = plus(bytes.at(), 1);
        return walked;
      }
      if ((value & 0xC0U) == 0xC0U) {
        const unsigned count = value & 0x3FU;
        if (!bytes.next(value)) {
          walked.end = plus(bytes.at(), 1);
          return walked;
        }
        decoded += count == 0 ? 256 : count;
      } else {
        ++decoded;
      }
    }
    if (decoded > rows.bytes) walked.run_crosses_a_row = true;
  }
  walked.end = bytes.at();
  return walked;
}

// The picture's layout, from the header.
struct Layout {
  unsigned bits = 0;  // a plane's, a pixel
  unsigned planes = 0;
  unsigned row_bytes = 0;  // of a plane
  unsigned left = 0;
  unsigned top = 0;
  unsigned width = 0;
  unsigned height = 0;
};

Layout layout_of(const unsigned char* header) {
  Layout layout;
  layout.bits = header[bits_at];
  layout.planes = header[planes_at];
  layout.row_bytes = little16(header + row_bytes_at);
  layout.left = little16(header + 4);
  layout.top = little16(header + 6);
  const unsigned right = little16(header + right_at);
  const unsigned bottom = little16(header + bottom_at);
  layout.width = right >= layout.left ? right - layout.left + 1 : 0;
  layout.height = bottom >= layout.top ? bottom - layout.top + 1 : 0;
  return layout;
}

// The layouts FreeImage decodes right: a plane of 1 or 8 bits, three of 8,
// and four of a bit at an even width (it drops the last pixel of an odd
// one); each at least 2 pixels wide and high, as it takes no fewer.
bool library_reads(const Layout& layout) {
  if (layout.width < 2 || layout.height < 2) return false;
  if (layout.planes == 1) return layout.bits == 1 || layout.bits == 8;
  if (layout.planes == 3) return layout.bits == 8;
  return layout.planes == 4 && layout.bits == 1 && layout.width % 2 == 0;
}

// The layouts read here from rows of bytes: indices of up to 4 bits in
// planes of a bit or in one plane, of 8 bits in one plane, and three or four
// planes of 8-bit samples.
bool read_as_bytes(const Layout& layout) {
  if (layout.planes == 1) {
    return layout.bits == 1 || layout.bits == 2 || layout.bits == 4 || layout.bits == 8;
  }
  if (layout.bits == 1) return layout.planes <= 4;
  return layout.bits == 8 && (layout.planes == 3 || layout.planes == 4);
}

std::uint64_t bytes_a_row(const Layout& layout) {
  return std::uint64_t{layout.planes} * layout.row_bytes;
}

// Each plane's bytes hold every pixel of the row.
bool rows_hold_the_width(const Layout& layout) {
  return std::uint64_t{layout.row_bytes} * 8 >= std::uint64_t{layout.width} * layout.bits;
}

// A run-length row of `count` zero bytes, for a picture a row high: as runs
// of 63, at most 128 bytes.
std::size_t zero_row(std::uint64_t count, unsigned char* bytes) {
  std::size_t length = 0;
  for (; count > 0; count -= std::min<std::uint64_t>(count, 63)) {
    bytes[length++] = static_cast<unsigned char>(0xC0U | std::min<std::uint64_t>(count, 63));
    bytes[length++] = 0;
  }
  return length;
}

constexpr std::uint64_t most_zero_row = std::uint64_t{64} * 63;

// Whether the picture can be shown as one plane of 8 bits as wide as a row's
// bytes, at least 2 by 2: the form FreeImage reads right for every layout.
bool shown_as_bytes(const unsigned char* header, const Layout& layout) {
  const std::uint64_t row = bytes_a_row(layout);
  return header[2] == 1 && read_as_bytes(layout) && rows_hold_the_width(layout) && row >= 2 &&
         layout.left + row - 1 <= 0xFFFFU && layout.height >= 1 &&
         (layout.height >= 2 || row <= most_zero_row);
}

void patch16(ImageSource& source, long long offset, std::uint64_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xFFU),
                                  static_cast<unsigned char>((value >> 8U) & 0xFFU)};
  patch_image_source(source, offset, bytes, sizeof bytes);
}

// An index, a sample or a bit of `bits` at pixel `x` of a plane's bytes.
unsigned value_at(const BYTE* plane, unsigned x, unsigned bits) {
  const unsigned at = x * bits;
  const unsigned shift = 8 - bits - at % 8;
  return (plane[at / 8] >> shift) & ((1U << bits) - 1U);
}

void header_palette(const unsigned char* header, RGBQUAD* palette) {
  for (unsigned i = 0; i < 16; ++i) {
    palette[i].rgbRed = header[16 + 3 * i];
    palette[i].rgbGreen = header[17 + 3 * i];
    palette[i].rgbBlue = header[18 + 3 * i];
  }
}

// The picture from the library's rows of bytes, `shown`: row y of the
// picture is the shown image's row y from the top.
FIBITMAP* from_rows_of_bytes(const unsigned char* header, const Layout& layout, FIBITMAP* shown) {
  const bool samples = layout.bits == 8 && layout.planes >= 3;
  const unsigned bpp = samples ? 8 * layout.planes : 8;
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(layout.width),
                                       static_cast<int>(layout.height), static_cast<int>(bpp));
  if (image == nullptr) return nullptr;
  FreeImage_SetDotsPerMeterX(image, FreeImage_GetDotsPerMeterX(shown));
  FreeImage_SetDotsPerMeterY(image, FreeImage_GetDotsPerMeterY(shown));
  RGBQUAD* palette = FreeImage_GetPalette(image);
  if (palette != nullptr) {
    if (layout.planes == 1 && layout.bits == 8) {
      std::copy(FreeImage_GetPalette(shown), FreeImage_GetPalette(shown) + 256, palette);
    } else if (layout.planes == 1 && layout.bits == 1) {
      palette[1] = RGBQUAD{255, 255, 255, 0};  // as FreeImage reads a bit a pixel
    } else {
      header_palette(header, palette);
    }
  }
  const unsigned shown_height = FreeImage_GetHeight(shown);
  for (unsigned y = 0; y < layout.height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(shown, static_cast<int>(shown_height - 1 - y));
    BYTE* out = FreeImage_GetScanLine(image, static_cast<int>(layout.height - 1 - y));
    for (unsigned x = 0; x < layout.width; ++x) {
      if (samples) {
        BYTE* pixel = out + std::size_t{layout.planes} * x;
        pixel[FI_RGBA_RED] = row[x];
        pixel[FI_RGBA_GREEN] = row[layout.row_bytes + x];
        pixel[FI_RGBA_BLUE] = row[2 * layout.row_bytes + x];
        if (layout.planes == 4) pixel[FI_RGBA_ALPHA] = row[3 * layout.row_bytes + x];
        continue;
      }
      unsigned index = 0;
      for (unsigned p = 0; p < layout.planes; ++p) {
        index |= value_at(row + std::size_t{p} * layout.row_bytes, x, layout.bits) << p;
      }
      out[x] = static_cast<BYTE>(index);
    }
  }
  return image;
}

}  // namespace

Floor pcx_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const Rows rows = rows_of(header);
  const std::uint64_t total = times(rows.height, rows.bytes);
  floor.least = 128 + (rows.run_length ? times(total, 2) / pcx_run : total);
  floor.ends = walk_rows(source, rows).end;
  // FreeImage takes an 8-bit image's palette from the file's last 769 bytes:
  // where the marker follows the rows, the palette must follow it whole.
  unsigned char marker = 0;
  if (header[3] == 8 && header[65] == 1 &&
      bytes_at(source, static_cast<long long>(floor.ends), &marker, 1) && marker == 0x0C) {
    floor.ends = plus(floor.ends, 769);
  }
  return floor;
}

// A run-length picture FreeImage would not read right, or not at all, is
// shown as one plane of 8 bits as wide as a row's bytes, and one row more
// where it is a row high (a row of zeros after its own): FreeImage then
// decodes every row's bytes as they are, whatever the planes and bits, and
// pcx_mend makes the picture of them.
bool pcx_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  unsigned char header[128];
  if (!bytes_at(source, 0, header, sizeof header) || header[0] != 0x0A) return false;
  const Layout layout = layout_of(header);
  if (library_reads(layout) || !shown_as_bytes(header, layout)) return false;
  const std::uint64_t row = bytes_a_row(layout);
  if (layout.height == 1) {
    Rows one = rows_of(header);
    const Walked walked = walk_rows(source, one);
    unsigned char zeros[128];
    if (!splice_image_source(source, static_cast<long long>(walked.end), 0, zeros,
                             zero_row(row, zeros))) {
      return false;
    }
    patch16(source, bottom_at, layout.top + 1U);
  }
  const unsigned char eight = 8;
  const unsigned char one = 1;
  patch_image_source(source, bits_at, &eight, 1);
  patch_image_source(source, planes_at, &one, 1);
  patch16(source, row_bytes_at, row);
  patch16(source, right_at, layout.left + row - 1);
  return true;
}

// FreeImage's readers of an uncompressed single plane, and of four planes of
// a bit, count each row as one byte read and skip the rest of its length
// again: the rows slide. A run that crosses a row's end it cuts off, and
// the next row starts at the next run: the rest of the picture slides.
// Other layouts it does not read, nor a picture a pixel wide or high, where
// they cannot be shown to it as rows of bytes.
const char* pcx_misread(ImageSource& source) {
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  const unsigned bits = header[3];
  const unsigned planes = header[65];
  if (header[2] == 0 && !(planes == 3 && bits == 8)) return "FreeImage misreads uncompressed PCX";
  if (header[2] == 1 && walk_rows(source, rows_of(header)).run_crosses_a_row) {
    return "FreeImage misreads PCX runs that cross a row's end";
  }
  const Layout layout = layout_of(header);
  if (layout.width == 0 || layout.height == 0) return nullptr;
  if (!rows_hold_the_width(layout)) return "FreeImage misreads PCX rows shorter than its width";
  if (library_reads(layout)) return nullptr;
  const bool plain = (planes == 1 && (bits == 1 || bits == 8)) || (planes == 3 && bits == 8) ||
                     (planes == 4 && bits == 1);
  if (!plain) {
    static char words[64];
    std::snprintf(words, sizeof words, "FreeImage reads no PCX of %u planes of %u bits", planes,
                  bits);
    return words;
  }
  return "FreeImage reads no PCX a pixel wide or high";
}

// The picture FreeImage was shown as rows of bytes (pcx_conceal), made of
// them as the file's own header lays them out.
FIBITMAP* pcx_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  unsigned char header[128];
  if (!bytes_at(own, 0, header, sizeof header)) return image;
  const Layout layout = layout_of(header);
  if (library_reads(layout) || !shown_as_bytes(header, layout)) return image;
  FIBITMAP* picture = from_rows_of_bytes(header, layout, image);
  FreeImage_Unload(image);
  return picture;
}

// The row.
extern const FormatRow pcx_row = {
    .format = FIF_PCX,
    .name = "PCX",
    .claim = library_header(),
    .floor = pcx_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::read_at_end,
    .words = no_hook(shows_in_reads),
    .conceal = pcx_conceal,
    .misread = pcx_misread,
    .mend = pcx_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
