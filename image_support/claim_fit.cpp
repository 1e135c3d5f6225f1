#include "claim_fit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quiet_tiff.h"

namespace {

// Compression's best, from how each scheme codes (the reasoning beside each):
//
// - deflate (PNG, ZIP in TIFF and PSD): at most 1032 bytes out for a byte in;
//   zlib's documentation gives 1032:1 as the limit of the format.
constexpr std::uint64_t deflate_best = 1032;
// - LZW (TIFF): every code is at least 9 bits and stands for a string of at
//   most 4096 bytes, the size of the code table: 8 * 4096 / 9 = 3640.9 : 1.
constexpr std::uint64_t tiff_lzw_best = 3641;
// - LZW (GIF): codes of at least 3 bits (a minimum code size of 2) for at
//   most 4096 pixels each: 8 * 4096 / 3 = 10922.7 pixels a byte.
constexpr std::uint64_t gif_lzw_best = 10923;
// - PackBits (TIFF, PSD) and TGA's run-length packets: a header byte and one
//   value stand for at most 128 of them.
constexpr std::uint64_t packbits_run = 128;
// - PCX: a count byte and a value byte stand for at most 63 bytes.
constexpr std::uint64_t pcx_run = 63;
// - Radiance HDR: a scan line of 8 to 32767 pixels may be coded as four
//   run-length channels behind a 4-byte mark, a run at most 127 long and two
//   bytes; FreeImage reads every other scan line flat, 4 bytes a pixel.
constexpr std::uint64_t hdr_run = 127;
// - JPEG, Huffman-coded: every 8 x 8 block of every component is in a DC
//   scan, where its difference takes a code of at least one bit; arithmetic
//   coding (SOF9 and up) has no such floor.
// - CCITT fax (TIFF): every row takes at least one bit (a G4 row like the
//   one above it).
// - JPEG 2000 has no such floor: a code block left out of every layer costs
//   nothing, so a few bytes may rightly stand for any size; PICT and MNG are
//   left unweighed as well. Their claims are weighed against memory only.

bool bytes_at(ImageSource& source, long long offset, unsigned char* bytes, std::size_t count) {
  return seek_image_source(source, offset, SEEK_SET) == offset &&
         read_image_source(source, bytes, count) == count;
}

std::uint32_t byte(const unsigned char* b, int at) { return b[at]; }
unsigned little16(const unsigned char* b) { return byte(b, 0) | (byte(b, 1) << 8U); }
std::uint32_t little32(const unsigned char* b) {
  return byte(b, 0) | (byte(b, 1) << 8U) | (byte(b, 2) << 16U) | (byte(b, 3) << 24U);
}
unsigned big16(const unsigned char* b) { return (byte(b, 0) << 8U) | byte(b, 1); }
std::uint32_t big32(const unsigned char* b) {
  return (byte(b, 0) << 24U) | (byte(b, 1) << 16U) | (byte(b, 2) << 8U) | byte(b, 3);
}
std::uint64_t big64(const unsigned char* b) {
  return (static_cast<std::uint64_t>(big32(b)) << 32U) | big32(b + 4);
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

std::uint64_t pixels_of(const Claim& claim) {
  return static_cast<std::uint64_t>(claim.width) * claim.height;
}

bool gif_claim(ImageSource& source, Claim& claim) {
  unsigned char screen[13];
  if (!bytes_at(source, 0, screen, sizeof screen) || screen[0] != 'G' || screen[1] != 'I' ||
      screen[2] != 'F') {
    return false;
  }
  long long at = 13;
  unsigned table_bits = (screen[10] & 0x80U) != 0 ? (screen[10] & 7U) + 1 : 0;
  if (table_bits != 0) at += 3LL << table_bits;
  for (;;) {
    unsigned char kind = 0;
    if (!bytes_at(source, at, &kind, 1)) return false;
    if (kind == 0x21) {  // an extension: its label, then sub-blocks to an empty one
      at += 2;
      for (unsigned char length = 1; length != 0; at += 1 + length) {
        if (!bytes_at(source, at, &length, 1)) return false;
      }
      continue;
    }
    if (kind != 0x2C) return false;  // the trailer, or not a GIF
    unsigned char image[9];
    if (!bytes_at(source, at + 1, image, sizeof image)) return false;
    if ((image[8] & 0x80U) != 0) table_bits = (image[8] & 7U) + 1;
    claim.width = little16(image + 4);
    claim.height = little16(image + 6);
    claim.bpp = table_bits <= 1 ? 1 : table_bits <= 4 ? 4 : 8;
    return true;
  }
}

bool sgi_claim(ImageSource& source, Claim& claim) {
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header) != 474) return false;
  const unsigned bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  claim.width = big16(header + 6);
  claim.height = dimension >= 2 ? big16(header + 8) : 1;
  const unsigned channels = dimension >= 3 ? big16(header + 10) : 1;
  claim.bpp = std::min(std::max(channels, 1U), 4U) * 8 * bytes_per_channel;
  return true;
}

// JPEG 2000's SIZ marker segment, at `at`: the reference grid less its
// offset, and the components' depth.
bool j2k_size(ImageSource& source, long long at, Claim& claim) {
  unsigned char size[40];
  if (!bytes_at(source, at, size, sizeof size) || size[0] != 0xFF || size[1] != 0x51) return false;
  const std::uint32_t width = big32(size + 6);
  const std::uint32_t height = big32(size + 10);
  const std::uint32_t left = big32(size + 14);
  const std::uint32_t top = big32(size + 18);
  if (left > width || top > height) return false;
  const unsigned components = std::min(std::max(big16(size + 38), 1U), 4U);
  unsigned char depth = 0;
  if (!bytes_at(source, at + 40, &depth, 1)) return false;
  claim.width = width - left;
  claim.height = height - top;
  claim.bpp = components * ((depth & 0x7FU) + 1 > 8 ? 16 : 8);
  return true;
}

// A JP2 file's boxes, to the image header inside the header box.
bool jp2_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  long long end = image_source_size(source);
  for (int boxes = 0; boxes < 64 && at + 8 <= end; ++boxes) {
    unsigned char box[8];
    if (!bytes_at(source, at, box, sizeof box)) return false;
    const std::uint32_t length = big32(box);
    if (std::equal(box + 4, box + 8, "jp2h")) {  // a superbox: look inside
      at += 8;
      end = length >= 8 ? at - 8 + length : end;
      continue;
    }
    if (std::equal(box + 4, box + 8, "ihdr")) {
      unsigned char header[11];
      if (!bytes_at(source, at + 8, header, sizeof header)) return false;
      claim.height = big32(header);
      claim.width = big32(header + 4);
      const unsigned components = std::min(std::max(big16(header + 8), 1U), 4U);
      claim.bpp = components * ((header[10] & 0x7FU) + 1 > 8 ? 16 : 8);
      return true;
    }
    if (length < 8) return false;
    at += length;
  }
  return false;
}

// A WBMP's multi-byte integer at `at`: 7 bits a byte, high bit to go on.
bool wbmp_integer(ImageSource& source, long long& at, std::uint32_t& value) {
  value = 0;
  for (int count = 0; count < 5; ++count) {
    unsigned char part = 0;
    if (!bytes_at(source, at++, &part, 1)) return false;
    value = (value << 7U) | (part & 0x7FU);
    if ((part & 0x80U) == 0) return true;
  }
  return false;
}

bool wbmp_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  std::uint32_t type = 0;
  unsigned char fixed = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!wbmp_integer(source, at, type) || type != 0 || !bytes_at(source, at++, &fixed, 1) ||
      !wbmp_integer(source, at, width) || !wbmp_integer(source, at, height)) {
    return false;
  }
  claim.width = width;
  claim.height = height;
  claim.bpp = 1;
  return true;
}

// XBM's "#define NAME_width N" and "#define NAME_height N".
bool xbm_claim(ImageSource& source, Claim& claim) {
  char text[512] = {};
  if (seek_image_source(source, 0, SEEK_SET) != 0) return false;
  read_image_source(source, text, sizeof text - 1);
  const std::string start(text);
  const auto number_after = [&start](const char* name, unsigned& value) {
    const std::size_t at = start.find(name);
    if (at == std::string::npos) return false;
    value =
        static_cast<unsigned>(std::strtoul(start.c_str() + at + std::strlen(name), nullptr, 10));
    return true;
  };
  if (!number_after("_width ", claim.width) || !number_after("_height ", claim.height)) {
    return false;
  }
  claim.bpp = 1;
  return true;
}

bool dds_claim(ImageSource& source, Claim& claim) {
  unsigned char header[20];
  if (!bytes_at(source, 0, header, sizeof header) || !std::equal(header, header + 4, "DDS ")) {
    return false;
  }
  claim.height = little32(header + 12);
  claim.width = little32(header + 16);
  claim.bpp = 32;
  return true;
}

// An IFF FORM's BMHD chunk: the sides and the bit planes.
bool iff_claim(ImageSource& source, Claim& claim) {
  unsigned char form[12];
  if (!bytes_at(source, 0, form, sizeof form) || !std::equal(form, form + 4, "FORM")) return false;
  long long at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char chunk[8];
    if (!bytes_at(source, at, chunk, sizeof chunk)) return false;
    const std::uint32_t length = big32(chunk);
    if (std::equal(chunk, chunk + 4, "BMHD")) {
      unsigned char header[11];
      if (!bytes_at(source, at + 8, header, sizeof header)) return false;
      claim.width = big16(header);
      claim.height = big16(header + 2);
      claim.bpp = header[8] <= 8 ? 8 : header[8] <= 24 ? 24 : 32;
      return true;
    }
    at += 8 + length + (length & 1U);
  }
  return false;
}

// A PICT's frame, after the 512 bytes a Macintosh application left free.
bool pict_claim(ImageSource& source, Claim& claim) {
  unsigned char frame[10];
  if (!bytes_at(source, 512, frame, sizeof frame)) return false;
  const auto top = static_cast<std::int16_t>(big16(frame + 2));
  const auto left = static_cast<std::int16_t>(big16(frame + 4));
  const auto bottom = static_cast<std::int16_t>(big16(frame + 6));
  const auto right = static_cast<std::int16_t>(big16(frame + 8));
  if (bottom < top || right < left) return false;
  claim.width = static_cast<unsigned>(right - left);
  claim.height = static_cast<unsigned>(bottom - top);
  claim.bpp = 32;
  return true;
}

// An MNG's MHDR chunk, first after the signature: the frame's sides.
bool mng_claim(ImageSource& source, Claim& claim) {
  unsigned char header[24];
  if (!bytes_at(source, 0, header, sizeof header) ||
      !std::equal(header + 12, header + 16, "MHDR")) {
    return false;
  }
  claim.width = big32(header + 16);
  claim.height = big32(header + 20);
  claim.bpp = 32;
  return true;
}

std::uint64_t least_for_wbmp(const Claim& claim) { return ceil_div(claim.width, 8) * claim.height; }

// DXT1, FreeImage's most compact DDS layout: 8 bytes a block of 4 x 4.
std::uint64_t least_for_dds(const Claim& claim) {
  return 128 + ceil_div(claim.width, 4) * ceil_div(claim.height, 4) * 8;
}

// ILBM: each row of each bit plane, uncompressed, or run-length (ByteRun1,
// PackBits's rule) row by row.
std::uint64_t least_for_iff(ImageSource& source, const Claim& claim) {
  long long at = 12;
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char chunk[8];
    if (!bytes_at(source, at, chunk, sizeof chunk)) return 0;
    const std::uint32_t length = big32(chunk);
    if (std::equal(chunk, chunk + 4, "BMHD")) {
      unsigned char header[11];
      if (!bytes_at(source, at + 8, header, sizeof header)) return 0;
      const std::uint64_t row = ceil_div(claim.width, 16) * 2;
      const std::uint64_t rows = std::uint64_t{claim.height} * header[8];
      if (header[10] == 0) return rows * row;
      if (header[10] == 1) return rows * 2 * ceil_div(row, packbits_run);
      return 0;
    }
    at += 8 + length + (length & 1U);
  }
  return 0;
}

// A hexadecimal number of at least one digit and a separator for each byte
// of pixels.
std::uint64_t least_for_xbm(const Claim& claim) {
  return ceil_div(claim.width, 8) * claim.height * 2;
}

std::uint64_t least_for_gif(const Claim& claim) { return pixels_of(claim) / gif_lzw_best; }

std::uint64_t least_for_sgi(ImageSource& source) {
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header)) return 0;
  const std::uint64_t bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  const std::uint64_t width = big16(header + 6);
  const std::uint64_t height = dimension >= 2 ? big16(header + 8) : 1;
  const std::uint64_t channels = dimension >= 3 ? big16(header + 10) : 1;
  // Run-length rows may share their data; their offset tables may not.
  if (header[2] == 1) return 512 + 8 * height * channels;
  return 512 + width * height * channels * bytes_per_channel;
}

std::uint64_t least_for_bmp(ImageSource& source) {
  unsigned char header[34];
  if (!bytes_at(source, 0, header, sizeof header)) return 0;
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
    return 0;
  }
  // Run-length BMPs may skip pixels; JPEG and PNG inside have their own.
  if (compression != 0 && compression != 3 && compression != 6) return 0;
  return 14 + info_size + ceil_div(width * bits, 32) * 4 * height;
}

std::uint64_t least_for_pnm(ImageSource& source, const Claim& claim) {
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P') return 0;
  const std::uint64_t pixels = pixels_of(claim);
  switch (magic[1]) {
    case '1':  // a character a pixel, separators optional
      return pixels;
    case '2':  // a digit and a separator a sample
      return pixels * 2;
    case '3':
      return pixels * 6;
    case '4':
      return ceil_div(claim.width, 8) * claim.height;
    case '5':
      return pixels;
    case '6':
      return pixels * 3;
    default:
      return 0;
  }
}

std::uint64_t least_for_tga(ImageSource& source, const Claim& claim) {
  unsigned char header[18];
  if (!bytes_at(source, 0, header, sizeof header)) return 0;
  const std::uint64_t pixel_bytes = ceil_div(header[16], 8);
  const std::uint64_t pixels = pixels_of(claim);
  if (header[2] >= 1 && header[2] <= 3) return 18 + pixels * pixel_bytes;
  if (header[2] >= 9 && header[2] <= 11) {
    return 18 + ceil_div(pixels, packbits_run) * (1 + pixel_bytes);
  }
  return 0;
}

std::uint64_t least_for_psd(ImageSource& source) {
  unsigned char header[26];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header + 4) < 1) return 0;
  const bool big = big16(header + 4) == 2;
  const std::uint64_t channels = big16(header + 12);
  const std::uint64_t height = big32(header + 14);
  const std::uint64_t width = big32(header + 18);
  const std::uint64_t depth = big16(header + 22);
  // The colour mode data, the image resources and the layers, each behind its length.
  long long at = 26;
  for (int section = 0; section < 3; ++section) {
    unsigned char length[8];
    const bool wide = big && section == 2;
    if (!bytes_at(source, at, length, wide ? 8 : 4)) return 0;
    const std::uint64_t size = wide ? big64(length) : big32(length);
    if (size > (1ULL << 62)) return 0;
    at += (wide ? 8 : 4) + static_cast<long long>(size);
  }
  unsigned char compression[2];
  if (!bytes_at(source, at, compression, sizeof compression)) return 0;
  const std::uint64_t row = ceil_div(width * depth, 8);
  const std::uint64_t raw = channels * height * row;
  const std::uint64_t before = static_cast<std::uint64_t>(at) + 2;
  switch (big16(compression)) {
    case 0:
      return before + raw;
    case 1:  // a byte count a row and a channel, then PackBits rows
      return before + channels * height * (big ? 4 : 2) +
             channels * height * 2 * ceil_div(row, packbits_run);
    case 2:
    case 3:
      return before + raw / deflate_best;
    default:
      return 0;
  }
}

std::uint64_t least_for_pcx(ImageSource& source) {
  unsigned char header[68];
  if (!bytes_at(source, 0, header, sizeof header)) return 0;
  const std::uint64_t height = static_cast<std::uint64_t>(std::max(
      0, static_cast<int>(little16(header + 10)) - static_cast<int>(little16(header + 6)) + 1));
  const std::uint64_t total = height * header[65] * little16(header + 66);
  return 128 + (header[2] == 1 ? total * 2 / pcx_run : total);
}

std::uint64_t least_for_png(ImageSource& source) {
  unsigned char header[26];
  if (!bytes_at(source, 0, header, sizeof header)) return 0;
  const std::uint64_t width = big32(header + 16);
  const std::uint64_t height = big32(header + 20);
  const unsigned depth = header[24];
  static const unsigned channels_of[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = header[25] < 7 ? channels_of[header[25]] : 0;
  // Every row as filtered: its filter byte and its samples, not interlaced.
  const std::uint64_t raw = (ceil_div(width * depth * channels, 8) + 1) * height;
  return 33 + raw / deflate_best;
}

// The fewest 8 x 8 blocks a Huffman-coded JPEG frame of this size can have
// in one component, or 0 for an arithmetic-coded or unreadable frame.
std::uint64_t least_jpeg_blocks(ImageSource& source) {
  long long at = 2;
  for (int markers = 0; markers < 4096; ++markers) {
    unsigned char marker[4];
    if (!bytes_at(source, at, marker, sizeof marker) || marker[0] != 0xFF) return 0;
    const unsigned kind = marker[1];
    const unsigned length = big16(marker + 2);
    const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
    if (!frame) {
      at += 2 + length;
      continue;
    }
    if (kind >= 0xC9) return 0;  // arithmetic coding
    unsigned char start[6];
    if (!bytes_at(source, at + 4, start, sizeof start)) return 0;
    const std::uint64_t height = big16(start + 1);
    const std::uint64_t width = big16(start + 3);
    const unsigned count = start[5];
    unsigned char components[3 * 255];
    if (count == 0 || !bytes_at(source, at + 10, components, std::size_t{3} * count)) return 0;
    unsigned most_h = 1;
    unsigned most_v = 1;
    for (unsigned c = 0; c < count; ++c) {
      most_h = std::max(most_h, static_cast<unsigned>(components[3 * c + 1] >> 4U));
      most_v = std::max(most_v, static_cast<unsigned>(components[3 * c + 1] & 15U));
    }
    std::uint64_t fewest = ~0ULL;
    for (unsigned c = 0; c < count; ++c) {
      const unsigned h = std::max(1U, static_cast<unsigned>(components[3 * c + 1] >> 4U));
      const unsigned v = std::max(1U, static_cast<unsigned>(components[3 * c + 1] & 15U));
      const std::uint64_t blocks =
          ceil_div(ceil_div(width * h, most_h), 8) * ceil_div(ceil_div(height * v, most_v), 8);
      fewest = std::min(fewest, blocks);
    }
    // A lossless frame codes every sample, at least a bit each.
    return kind == 0xC3 ? fewest * 64 : fewest;
  }
  return 0;
}

std::uint64_t least_for_jpeg(ImageSource& source) { return least_jpeg_blocks(source) / 8; }

std::uint64_t least_for_hdr(const Claim& claim) {
  const std::uint64_t width = claim.width;
  if (width < 8 || width > 32767) return width * claim.height * 4;
  return claim.height * (4 + std::uint64_t{4} * 2 * ceil_div(width, hdr_run));
}

std::uint64_t least_for_tiff(ImageSource& source) {
  const QuietTiff file(source);
  TIFF* tiff = file.get();
  if (tiff == nullptr) return 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t raw =
      ceil_div(static_cast<std::uint64_t>(width) * bits * samples, 8) * height;
  switch (compression) {
    case COMPRESSION_NONE:
      return raw;
    case COMPRESSION_PACKBITS:
      return raw * 2 / packbits_run;
    case COMPRESSION_LZW:
      return raw / tiff_lzw_best;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return raw / deflate_best;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
      return height / 8;
    case COMPRESSION_JPEG:
      // A bit a block of the component with the fewest: chroma may be
      // subsampled by up to 4 each way.
      return ceil_div(width, 8) * ceil_div(height, 8) / 8 / 16;
    default:
      return 0;
  }
}

}  // namespace

bool read_claim_ourselves(FREE_IMAGE_FORMAT format, ImageSource& source, Claim& claim) {
  switch (format) {
    case FIF_GIF:
      return gif_claim(source, claim);
    case FIF_SGI:
      return sgi_claim(source, claim);
    case FIF_J2K:
      return j2k_size(source, 2, claim);
    case FIF_JP2:
      return jp2_claim(source, claim);
    case FIF_WBMP:
      return wbmp_claim(source, claim);
    case FIF_XBM:
      return xbm_claim(source, claim);
    case FIF_DDS:
      return dds_claim(source, claim);
    case FIF_IFF:
      return iff_claim(source, claim);
    case FIF_PICT:
      return pict_claim(source, claim);
    case FIF_MNG:
      return mng_claim(source, claim);
    default:
      // KOALA pictures are 160 x 200, always.
      return false;
  }
}

std::uint64_t least_bytes_for(FREE_IMAGE_FORMAT format, ImageSource& source, const Claim& claim) {
  switch (format) {
    case FIF_GIF:
      return least_for_gif(claim);
    case FIF_WBMP:
      return least_for_wbmp(claim);
    case FIF_DDS:
      return least_for_dds(claim);
    case FIF_IFF:
      return least_for_iff(source, claim);
    case FIF_XBM:
      return least_for_xbm(claim);
    case FIF_SGI:
      return least_for_sgi(source);
    case FIF_BMP:
      return least_for_bmp(source);
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
      return least_for_pnm(source, claim);
    case FIF_TARGA:
      return least_for_tga(source, claim);
    case FIF_PSD:
      return least_for_psd(source);
    case FIF_PCX:
      return least_for_pcx(source);
    case FIF_PNG:
      return least_for_png(source);
    case FIF_JPEG:
      return least_for_jpeg(source);
    case FIF_HDR:
      return least_for_hdr(claim);
    case FIF_TIFF:
      return least_for_tiff(source);
    default:
      return 0;
  }
}
