// TGA: the exact pixel bytes of an uncompressed image; a run-length packet,
// a header byte and one pixel, stands for at most 128 pixels. FreeImage
// reads flat data row by row, but run-length data through a buffer.
#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

constexpr long long type_at = 2;
constexpr long long map_bits_at = 7;

// The image type, the header's third byte: 9, 10 and 11 are run-length.
bool run_length(const unsigned char* header) { return header[2] >= 9 && header[2] <= 11; }

unsigned width_of(const unsigned char* header) { return little16(header + 12); }
unsigned height_of(const unsigned char* header) { return little16(header + 14); }
unsigned depth_of(const unsigned char* header) { return header[16]; }
// The attribute bits the descriptor counts a pixel: alpha, where there are any.
unsigned attribute_bits(const unsigned char* header) { return header[17] & 0x0FU; }

// The fewest bytes run-length data of so many pixels takes, header and all.
std::uint64_t least_run_length(std::uint64_t pixels, std::uint64_t pixel_bytes) {
  return plus(18, times(ceil_div(pixels, packbits_run), 1 + pixel_bytes));
}

// Where FreeImage reads the pixels from: past the colour map for 8 and 16
// bits, each in its own arithmetic, and straight after the image ID for more.
std::uint64_t pixels_start(const unsigned char* header) {
  const std::uint64_t id_end = 18U + header[0];
  if (header[1] == 0) return id_end;
  const std::uint64_t entries = little16(header + 5);
  if (header[16] == 8) return id_end + entries * header[7] / 8;
  if (header[16] == 15 || header[16] == 16) return id_end + entries * ((header[7] + 7U) / 8);
  return id_end;
}

// Where FreeImage's read of run-length packets ends: a packet is a header
// byte and one pixel or as many as it counts, and packets run on across rows
// until the image is full. The reader takes them through a buffer whose
// reads it never checks, so a cut shows in no read. `last` is where the
// packet that fills the image starts, and `over` how many pixels it counts
// beyond the image.
struct Packets {
  std::uint64_t end = 0;
  std::uint64_t last = 0;
  std::uint64_t over = 0;
};

Packets walk_packets(ImageSource& source, std::uint64_t start, std::uint64_t pixels,
                     std::uint64_t pixel_bytes) {
  Packets walked;
  ForwardBytes bytes(source, start);
  while (pixels > 0) {
    walked.last = bytes.at();
    unsigned char packet = 0;
    if (!bytes.next(packet)) {
      walked.end = plus(bytes.at(), 1);
      return walked;
    }
    const std::uint64_t count = (packet & 0x7FU) + 1U;
    bytes.skip((packet & 0x80U) != 0 ? pixel_bytes : count * pixel_bytes);
    walked.over = count > pixels ? count - pixels : 0;
    pixels -= std::min(count, pixels);
  }
  walked.end = bytes.at();
  return walked;
}

// FreeImage's run-length reader checks that a packet fits the image from
// where it starts, but counts each row without the padding to its 4-byte
// pitch: a last packet that counts more pixels than are left writes past
// the image by the padding of every row it crosses. Shown as counting the
// pixels left, it fills the image, as other readers do, and no more.
void end_packets_at_the_image(ImageSource& source, const unsigned char* header) {
  const std::uint64_t pixels = times(width_of(header), height_of(header));
  const Packets walked =
      walk_packets(source, pixels_start(header), pixels, ceil_div(depth_of(header), 8));
  if (walked.over == 0) return;
  unsigned char packet = 0;
  if (!bytes_at(source, static_cast<long long>(walked.last), &packet, 1)) return;
  const auto counted = static_cast<unsigned>((packet & 0x7FU) + 1U - walked.over);
  const auto shown = static_cast<unsigned char>((packet & 0x80U) | (counted - 1U));
  patch_image_source(source, static_cast<long long>(walked.last), &shown, 1);
}

bool colour_mapped(const unsigned char* header) {
  return header[1] == 1 && depth_of(header) == 8 && (header[2] == 1 || header[2] == 9);
}

// Grey with alpha, a byte each: FreeImage reads no grey of 16 bits.
bool grey_alpha(const unsigned char* header) {
  return (header[2] == 3 || header[2] == 11) && depth_of(header) == 16;
}

// The depths and types FreeImage decodes: 8 bits mapped or grey, 15 and 16
// bits and more true colour.
bool library_reads(const unsigned char* header) {
  const unsigned type = header[2] & ~8U;
  switch (depth_of(header)) {
    case 8:
      return type == 1 || type == 3;
    case 15:
    case 16:
    case 24:
    case 32:
      return type == 2;
    default:
      return false;
  }
}

// A pixel of 16 bits: 5 bits a colour, and the attribute bit on top.
struct Word16 {
  unsigned value;
  unsigned channel(unsigned shift) const { return ((value >> shift) & 0x1FU) * 255U / 31U; }
};

// Each pixel's bytes in the file's order, flat or run-length, to `pixel`
// with the pixel's place in the image as FreeImage holds it: rows from the
// bottom, the origin the descriptor says. False where the data ends first.
template <typename Pixel>
bool each_pixel(ImageSource& source, const unsigned char* header, Pixel pixel) {
  const unsigned width = width_of(header);
  const unsigned height = height_of(header);
  const auto pixel_bytes = static_cast<unsigned>(ceil_div(depth_of(header), 8));
  const bool from_top = (header[17] & 0x20U) != 0;
  const bool from_right = (header[17] & 0x10U) != 0;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  ForwardBytes bytes(source, pixels_start(header));
  unsigned char value[4] = {};
  const auto read_value = [&] {
    for (unsigned k = 0; k < pixel_bytes; ++k) {
      if (!bytes.next(value[k])) return false;
    }
    return true;
  };
  const auto place = [&](std::uint64_t index) {
    const auto row = static_cast<unsigned>(index / width);
    const auto column = static_cast<unsigned>(index % width);
    pixel(from_right ? width - 1 - column : column, from_top ? height - 1 - row : row, value);
  };
  for (std::uint64_t done = 0; done < pixels;) {
    std::uint64_t count = 1;
    bool repeated = false;
    if (run_length(header)) {
      unsigned char packet = 0;
      if (!bytes.next(packet)) return false;
      count = std::min<std::uint64_t>((packet & 0x7FU) + 1U, pixels - done);
      repeated = (packet & 0x80U) != 0;
      if (repeated && !read_value()) return false;
    }
    for (std::uint64_t k = 0; k < count; ++k, ++done) {
      if (!repeated && !read_value()) return false;
      place(done);
    }
  }
  return true;
}

// The image as 32-bit RGBA from the file's 16-bit pixels: 5-5-5 colour and
// the attribute bit as alpha, or grey and alpha a byte each; null where the
// file ends before its pixels do.
FIBITMAP* rgba_from_16_bits(ImageSource& source, const unsigned char* header, bool grey,
                            LoadVerdict& verdict) {
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(width_of(header)),
                                       static_cast<int>(height_of(header)), 32);
  if (image == nullptr) return nullptr;
  const bool whole = each_pixel(source, header, [&](unsigned x, unsigned y, const auto* bytes) {
    BYTE* out = FreeImage_GetScanLine(image, static_cast<int>(y)) + std::size_t{4} * x;
    if (grey) {
      out[FI_RGBA_RED] = out[FI_RGBA_GREEN] = out[FI_RGBA_BLUE] = bytes[0];
      out[FI_RGBA_ALPHA] = bytes[1];
      return;
    }
    const Word16 word{little16(bytes)};
    out[FI_RGBA_RED] = static_cast<BYTE>(word.channel(10));
    out[FI_RGBA_GREEN] = static_cast<BYTE>(word.channel(5));
    out[FI_RGBA_BLUE] = static_cast<BYTE>(word.channel(0));
    out[FI_RGBA_ALPHA] = (word.value & 0x8000U) != 0 ? 255 : 0;
  });
  if (!whole) {
    FreeImage_Unload(image);
    verdict.ends_early = true;
    return nullptr;
  }
  return image;
}

// The palette as the colour map means it: its first entry is the index the
// header names, which FreeImage reads as where to start taking entries
// from the map's own first; entries of 15 bits it does not read at all.
void map_palette(ImageSource& source, const unsigned char* header, FIBITMAP* image) {
  const unsigned first = little16(header + 3);
  const unsigned entries = little16(header + 5);
  const unsigned bits = header[map_bits_at];
  const unsigned entry_bytes = (bits + 7) / 8;
  RGBQUAD* palette = FreeImage_GetPalette(image);
  if (palette == nullptr || entry_bytes < 2 || entry_bytes > 4) return;
  BYTE alpha[256];
  std::fill(alpha, alpha + 256, 255);
  std::fill(palette, palette + 256, RGBQUAD{0, 0, 0, 0});
  ForwardBytes bytes(source, 18U + header[0]);
  for (unsigned k = 0; k < entries && first + k < 256; ++k) {
    unsigned char entry[4] = {};
    for (unsigned b = 0; b < entry_bytes; ++b) {
      if (!bytes.next(entry[b])) return;
    }
    RGBQUAD& colour = palette[first + k];
    if (entry_bytes == 2) {
      const Word16 word{little16(entry)};
      colour.rgbRed = static_cast<BYTE>(word.channel(10));
      colour.rgbGreen = static_cast<BYTE>(word.channel(5));
      colour.rgbBlue = static_cast<BYTE>(word.channel(0));
      continue;
    }
    colour.rgbBlue = entry[0];
    colour.rgbGreen = entry[1];
    colour.rgbRed = entry[2];
    if (entry_bytes == 4) alpha[first + k] = entry[3];
  }
  if (entry_bytes == 4) FreeImage_SetTransparencyTable(image, alpha, 256);
}

bool patched_at(const ImageSource& source, long long offset) {
  for (std::size_t i = 0; i < source.patch_count; ++i) {
    if (source.patches[i].offset == offset) return true;
  }
  return false;
}

}  // namespace

Floor targa_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint64_t pixel_bytes = ceil_div(header[16], 8);
  const std::uint64_t pixels = times(claim.width, claim.height);
  if (header[2] >= 1 && header[2] <= 3) floor.least = plus(18, times(pixels, pixel_bytes));
  if (run_length(header)) {
    floor.least = least_run_length(pixels, pixel_bytes);
    floor.ends = walk_packets(source, pixels_start(header), pixels, pixel_bytes).end;
  }
  return floor;
}

CutShows targa_cut(ImageSource& source) {
  unsigned char header[3];
  return bytes_at(source, 0, header, sizeof header) && run_length(header) ? CutShows::read_at_end
                                                                          : CutShows::short_read;
}

// What FreeImage is shown in place of the file's own bytes: a last
// run-length packet that runs past the image ends with it; a colour map of
// 15 bits is shown as of 16, which take as many bytes, for FreeImage to find
// the pixels after it (targa_mend reads the map itself); grey with alpha as
// 16-bit colour, of the same layout, for FreeImage to decode what
// targa_mend reads again.
bool targa_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header) ||
      !(library_reads(header) || grey_alpha(header))) {
    return false;
  }
  if (colour_mapped(header) && header[map_bits_at] == 15) {
    const unsigned char sixteen = 16;
    patch_image_source(source, map_bits_at, &sixteen, 1);
    header[map_bits_at] = sixteen;
  }
  if (run_length(header)) end_packets_at_the_image(source, header);
  if (grey_alpha(header)) {
    const auto colour = static_cast<unsigned char>(header[2] - 1);
    patch_image_source(source, type_at, &colour, 1);
  }
  return source.patch_count > 0;
}

// What FreeImage reads as something else: the colour map of a 24- or 32-bit
// image, which it takes for the first pixels, and run-length data of no
// more bytes a row than a pixel has. It reads that through a buffer of the
// data's bytes a row, and a pixel is taken whole from the buffer: one that
// does not fit comes from the memory beyond it. Of the types and depths it
// does not decode, it allocates the image all the same.
const char* targa_misread(ImageSource& source) {
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return nullptr;
  const unsigned type = header[2];
  const unsigned depth = header[16];
  if (type == 0) return "its TGA header says it holds no image";
  if (!library_reads(header) && !grey_alpha(header) && !patched_at(source, type_at)) {
    static char words[64];
    std::snprintf(words, sizeof words, "FreeImage reads no TGA of type %u at %u bits", type, depth);
    return words;
  }
  if ((type == 2 || type == 10) && (depth == 24 || depth == 32) && header[1] != 0 &&
      little16(header + 5) != 0) {
    return "FreeImage misreads a TGA colour map beside 24- or 32-bit pixels";
  }
  const unsigned height = little16(header + 14);
  if (!run_length(header) || height == 0) return nullptr;
  const std::uint64_t start = pixels_start(header);
  const std::uint64_t size = size_of(source);
  const std::uint64_t pixel_bytes = ceil_div(depth, 8);
  // A file too small for its claim is refused for that first.
  const std::uint64_t pixels = times(little16(header + 12), height);
  if (size < least_run_length(pixels, pixel_bytes)) return nullptr;
  const std::uint64_t a_row = size > start ? (size - start) / height : 0;
  return a_row <= pixel_bytes
             ? "FreeImage misreads run-length TGA of a pixel's bytes a row or fewer"
             : nullptr;
}

// The image as the file means it, where FreeImage's is not: a colour map
// that starts at another index than 0 or of 15-bit entries; the attribute
// bit of 16-bit pixels, which it drops, as alpha; grey with alpha.
FIBITMAP* targa_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict) {
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return image;
  if (colour_mapped(header) && (little16(header + 3) != 0 || patched_at(source, map_bits_at))) {
    map_palette(source, header, image);
    return image;
  }
  const bool grey = patched_at(source, type_at);
  if (depth_of(header) != 16 || (!grey && attribute_bits(header) == 0)) return image;
  FreeImage_Unload(image);
  return rgba_from_16_bits(source, header, grey, verdict);
}

// The row.
extern const FormatRow targa_row = {
    .format = FIF_TARGA,
    .name = "TARGA",
    .claim = library_header(),
    .floor = targa_floor,
    .embedded = no_hook(only_its_image),
    .cut = targa_cut,
    .words = {targa_ended_words, no_library_words},
    .conceal = targa_conceal,
    .misread = targa_misread,
    .mend = targa_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
