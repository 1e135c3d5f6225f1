// ICO: FreeImage reads the first icon the directory lists: a PNG, or a
// BITMAPINFOHEADER whose height counts the AND mask too, its palette and
// its rows of XOR bits padded to 4 bytes, read as one block. The AND mask,
// which makes a pixel transparent, it reads only when asked to make alpha,
// which turnpix does not ask: it is read here (ico_mend). A cursor is an
// icon directory of another type, which FreeImage does not take for one.
#include <algorithm>
#include <vector>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"
#include "memory_bound.h"

namespace {

constexpr unsigned icon_type = 1;
constexpr unsigned cursor_type = 2;

// The directory's type and count, from the file's own bytes.
bool directory_of(ImageSource& source, unsigned& type, unsigned& count) {
  unsigned char directory[6];
  if (read_own_image_source(source, 0, directory, sizeof directory) != sizeof directory ||
      little16(directory) != 0) {
    return false;
  }
  type = little16(directory + 2);
  count = little16(directory + 4);
  return true;
}

// The first icon's BMP header, where it is one and not a PNG, and its offset.
bool first_bitmap(ImageSource& source, long long& offset, unsigned char (&header)[40]) {
  unsigned char entry[16];
  if (!bytes_at(source, 6, entry, sizeof entry)) return false;
  offset = little32(entry + 12);
  return bytes_at(source, offset, header, sizeof header) &&
         !(header[0] == 0x89 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G');
}

std::uint64_t row_bytes(std::uint64_t width, unsigned bits) {
  return ceil_div(times(width, bits), 32) * 4;
}

// The AND mask's bits of `row` (its bytes), for pixels [0, width): set is
// transparent.
bool masked(const unsigned char* row, unsigned x) { return (row[x >> 3U] >> (7 - (x & 7U))) & 1U; }

// The colour FreeImage read at `x` of `row`, an image of `bits` below 32.
RGBQUAD colour_at(const BYTE* row, unsigned x, unsigned bits, const RGBQUAD* palette) {
  switch (bits) {
    case 1:
      return palette[(row[x >> 3U] >> (7 - (x & 7U))) & 1U];
    case 4:
      return palette[(row[x >> 1U] >> ((x & 1U) != 0 ? 0 : 4)) & 0xFU];
    case 8:
      return palette[row[x]];
    case 16: {  // 5-5-5, as FreeImage converts it
      const std::size_t at = std::size_t{2} * x;
      const unsigned word = row[at] | (unsigned{row[at + 1]} << 8U);
      RGBQUAD colour{};
      colour.rgbRed = static_cast<BYTE>(((word >> 10U) & 0x1FU) * 0xFF / 0x1F);
      colour.rgbGreen = static_cast<BYTE>(((word >> 5U) & 0x1FU) * 0xFF / 0x1F);
      colour.rgbBlue = static_cast<BYTE>((word & 0x1FU) * 0xFF / 0x1F);
      return colour;
    }
    default: {
      RGBQUAD colour{};
      const BYTE* pixel = row + std::size_t{3} * x;
      colour.rgbBlue = pixel[FI_RGBA_BLUE];
      colour.rgbGreen = pixel[FI_RGBA_GREEN];
      colour.rgbRed = pixel[FI_RGBA_RED];
      return colour;
    }
  }
}

// Whether any of the mask's rows from `at` makes a pixel transparent.
bool any_masked(ImageSource& source, std::uint64_t at, unsigned width, unsigned height) {
  const std::uint64_t stride = row_bytes(width, 1);
  ForwardBytes bytes(source, at);
  for (unsigned y = 0; y < height; ++y) {
    for (std::uint64_t i = 0; i < stride; ++i) {
      unsigned char byte = 0;
      if (!bytes.next(byte)) return false;
      const std::uint64_t left = width - std::min<std::uint64_t>(width, i * 8);
      if (left < 8) byte = static_cast<unsigned char>(byte & (0xFF00U >> left));
      if (byte != 0) return true;
    }
  }
  return false;
}

// The icon as 32-bit colour, its pixels transparent where the mask is set.
FIBITMAP* with_mask(ImageSource& source, std::uint64_t at, FIBITMAP* image, unsigned bits) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  FIBITMAP* rgba = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32,
                                      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  if (rgba == nullptr) {
    FreeImage_Unload(image);
    return nullptr;
  }
  FreeImage_SetDotsPerMeterX(rgba, FreeImage_GetDotsPerMeterX(image));
  FreeImage_SetDotsPerMeterY(rgba, FreeImage_GetDotsPerMeterY(image));
  const RGBQUAD* palette = FreeImage_GetPalette(image);
  const std::uint64_t stride = row_bytes(width, 1);
  std::vector<unsigned char> mask(stride);
  ForwardBytes bytes(source, at);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned char& byte : mask) {
      if (!bytes.next(byte)) byte = 0;
    }
    const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    auto* to = reinterpret_cast<RGBQUAD*>(FreeImage_GetScanLine(rgba, static_cast<int>(y)));
    for (unsigned x = 0; x < width; ++x) {
      to[x] = colour_at(row, x, bits, palette);
      to[x].rgbReserved = masked(mask.data(), x) ? 0 : 255;
    }
  }
  FreeImage_SetTransparent(rgba, TRUE);
  FreeImage_Unload(image);
  return rgba;
}

}  // namespace

Floor ico_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char entry[16];
  if (!bytes_at(source, 6, entry, sizeof entry)) return floor;
  const std::uint64_t offset = little32(entry + 12);
  unsigned char header[40];
  if (!bytes_at(source, static_cast<long long>(offset), header, sizeof header)) {
    floor.least = plus(offset, sizeof header);
    return floor;
  }
  if (header[0] == 0x89 && header[1] == 'P' && header[2] == 'N' && header[3] == 'G') {
    // The PNG's rows, deflated at best; FreeImage reads it to its own end,
    // whatever the directory says of its size.
    floor.least = png_filtered_bytes(header + 16) / deflate_best;
    return floor;
  }
  const auto width = static_cast<std::int32_t>(little32(header + 4));
  const auto height = static_cast<std::int32_t>(little32(header + 8)) / 2;
  const unsigned bits = little16(header + 14);
  if (width <= 0 || height <= 0) return floor;
  const std::uint64_t palette = bits <= 8 ? (std::uint64_t{4} << bits) : 0;
  const std::uint64_t rows =
      times(row_bytes(static_cast<std::uint64_t>(width), bits), static_cast<std::uint64_t>(height));
  floor.least = plus(plus(offset + sizeof header, palette), rows);
  return floor;
}

bool ico_form(ImageSource& source) {
  unsigned type = 0;
  unsigned count = 0;
  // FreeImage knows an icon directory by content only of its own type and
  // with an image in it.
  return directory_of(source, type, count) &&
         (type == cursor_type || (type == icon_type && count == 0));
}

bool ico_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  unsigned type = 0;
  unsigned count = 0;
  if (!directory_of(source, type, count) || type != cursor_type) return false;
  // A cursor's images are icons'; its directory's planes and depth are the
  // hot spot instead, which FreeImage does not read.
  const unsigned char icon[2] = {icon_type, 0};
  return patch_image_source(source, 2, icon, sizeof icon);
}

const char* ico_misread(ImageSource& source) {
  unsigned type = 0;
  unsigned count = 0;
  if (directory_of(source, type, count) && count == 0) return "its directory lists no image";
  return nullptr;
}

FIBITMAP* ico_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  long long offset = 0;
  unsigned char header[40];
  if (!first_bitmap(source, offset, header)) return image;
  const unsigned bits = little16(header + 14);
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  // 32-bit icons carry their alpha, which FreeImage reads.
  if (bits >= 32 || FreeImage_GetBPP(image) != bits || bits == 0) return image;
  const std::uint64_t palette = bits <= 8 ? (std::uint64_t{4} << bits) : 0;
  const std::uint64_t at = static_cast<std::uint64_t>(offset) + sizeof header + palette +
                           row_bytes(width, bits) * height;
  // A mask the file does not hold whole is left out, as FreeImage leaves it.
  if (plus(at, row_bytes(width, 1) * height) > size_of(source) ||
      !any_masked(source, at, width, height)) {
    return image;
  }
  return with_mask(source, at, image, bits);
}

// The mask's image, of 32 bits, beside the library's.
std::uint64_t ico_decoding(ImageSource& source, const Claim& claim) {
  long long offset = 0;
  unsigned char header[40];
  if (!first_bitmap(source, offset, header) || little16(header + 14) >= 32) return 0;
  return bytes_of_image(claim.width, claim.height, 32);
}

// The images of its directory, each a size or depth of the icon or cursor:
// FreeImage reads the first.
PageCount ico_images(ImageSource& source) {
  unsigned type = 0;
  unsigned count = 0;
  if (!directory_of(source, type, count)) return {};
  return {count, "images"};
}

// The row.
extern const FormatRow ico_row = {
    .format = FIF_ICO,
    .name = "ICO",
    .claim = library_header(),
    .floor = ico_floor,
    .embedded = no_hook("FreeImage decodes the first icon alone, whose header is the claim"),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    // Not metadata: a cursor's directory type.
    .conceal = ico_conceal,
    .misread = ico_misread,
    .mend = ico_mend,
    // The transparency mask's mend into 32 bits.
    .decoding = ico_decoding,
    .pages = ico_images,
};
