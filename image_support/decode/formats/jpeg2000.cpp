// JPEG 2000, as a bare codestream (J2K) or in JP2 boxes: FreeImage reads no
// header alone, so the SIZ marker or the ihdr box is read here. A code block
// left out of every layer costs nothing, but every tile has a tile-part:
// the tile-parts are walked to where they end.
#include <algorithm>
#include <cstdio>

#include "bytes.h"
#include "format_readers.h"
#include "jp2_boxes.h"
#include "jpeg2000_header.h"

namespace {

// The SIZ marker segment at `at`: the reference grid less its offset, and
// the components' depth.
bool siz_claim(ImageSource& source, long long at, Claim& claim) {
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

unsigned bits_of(unsigned channels, unsigned depth) {
  return std::min(std::max(channels, 1U), 4U) * (depth > 8 ? 16 : 8);
}

// A palette's channels, which OpenJPEG makes of its one component: as many
// as its columns, each as deep as the first.
void palette_claim(ImageSource& source, long long at, Claim& claim) {
  unsigned char palette[4];
  if (bytes_at(source, at, palette, sizeof palette) && palette[2] > 0) {
    claim.bpp = bits_of(palette[2], (palette[3] & 0x7FU) + 1);
  }
}

// Where the tile-parts of the codestream in `header` end: the first past
// the codestream's end, or past the file's where the codestream ends, at
// its EOC marker or its end, before a tile has a part; 0 where every tile
// has one, or the walk meets something else.
std::uint64_t tile_parts_end(ImageSource& source, const Jpeg2000Header& header) {
  const std::uint64_t tiles = jpeg2000_tiles(header);
  // OpenJPEG takes no more than Isot can number.
  if (tiles == 0 || tiles > 65535) return 0;
  const std::uint64_t end = header.codestream_end;
  // The main header, marker by marker, to the first tile-part.
  auto at = static_cast<std::uint64_t>(header.codestream) + 2;
  unsigned char marker[12];
  for (;;) {
    if (at + 4 > end || !bytes_at(source, static_cast<long long>(at), marker, 4) ||
        marker[0] != 0xFF) {
      return 0;
    }
    if (marker[1] == 0x90) break;
    at += 2 + big16(marker + 2);
  }
  std::vector<bool> seen(tiles);
  std::uint64_t count = 0;
  while (at + 12 <= end && bytes_at(source, static_cast<long long>(at), marker, 12) &&
         marker[0] == 0xFF && marker[1] == 0x90) {
    const unsigned tile = big16(marker + 4);
    const std::uint32_t length = big32(marker + 6);
    if (tile >= tiles) return 0;
    if (!seen[tile]) ++count;
    seen[tile] = true;
    if (length == 0) return 0;  // the last, to the codestream's end
    if (length < 14) return 0;
    at += length;
    if (at > end) return at;
  }
  if (count == tiles) return 0;
  const bool ended = at + 2 > end || (bytes_at(source, static_cast<long long>(at), marker, 2) &&
                                      marker[0] == 0xFF && marker[1] == 0xD9);
  return ended && count > 0 ? plus(size_of(source), 1) : 0;
}

const char* colour_space_name(std::uint32_t space) {
  switch (space) {
    case 0:
    case 15:
      return "bi-level";
    case 1:
    case 3:
    case 4:
      return "YCbCr";
    case 9:
      return "PhotoYCC";
    case 11:
      return "CMY";
    case 13:
      return "YCCK";
    case jp2_cielab:
      return "CIELab";
    case 19:
      return "CIEJab";
    case 22:
    case 23:
      return "YPbPr";
    default:
      return nullptr;
  }
}

// Whether FreeImage's RGB or grey is what the colour space means, or
// jpeg2000_mend can make it so.
bool colour_read_right(std::uint32_t space, std::size_t channels) {
  switch (space) {
    case jp2_srgb:
    case jp2_grey:
    case 20:  // e-sRGB
    case 21:  // ROMM-RGB
      return true;
    case jp2_sycc:
    case jp2_e_sycc:
      return channels == 3;
    case jp2_cmyk:
      return channels == 4;
    default:
      return false;
  }
}

const char* misread_of(const Jpeg2000Header& header) {
  static char words[96];
  const std::vector<Jpeg2000Channel>& channels = header.channels;
  const Jpeg2000Channel& first = channels.front();
  // FreeImage takes 1, 3 or 4 channels alike, else the first alone.
  const bool alike = std::all_of(channels.begin(), channels.end(), [&](const Jpeg2000Channel& c) {
    return c.dx == first.dx && c.dy == first.dy && c.precision == first.precision;
  });
  const std::size_t count = channels.size();
  if (!alike || (count != 1 && count != 3 && count != 4)) {
    std::snprintf(words, sizeof words, "FreeImage reads only the first of %zu JPEG 2000 components",
                  count);
    return words;
  }
  if (first.precision > 16) {
    std::snprintf(words, sizeof words, "FreeImage cannot read %u-bit JPEG 2000 samples",
                  first.precision);
    return words;
  }
  if (header.names_colour_space && !colour_read_right(header.colour_space, count)) {
    const char* name = colour_space_name(header.colour_space);
    const char* as = count == 1 ? "grey" : "RGB";
    if (name != nullptr) {
      std::snprintf(words, sizeof words, "FreeImage reads %s JPEG 2000 samples as %s", name, as);
    } else {
      std::snprintf(words, sizeof words,
                    "FreeImage reads JPEG 2000 samples of colour space %u as %s",
                    header.colour_space, as);
    }
    return words;
  }
  if (header.premultiplied) return "FreeImage misreads associated (premultiplied) alpha";
  return nullptr;
}

}  // namespace

bool j2k_claim(ImageSource& source, Claim& claim) { return siz_claim(source, 2, claim); }

// The boxes, to the image header inside the header box, however many
// come before it; none after the header box.
bool jp2_claim(ImageSource& source, Claim& claim) {
  bool found = false;
  // False where an image header is cut short.
  const auto take = [&](const Jp2Box& box) {
    if (box.is("ihdr") && !found) {
      unsigned char ihdr[11];
      if (!bytes_at(source, box.contents, ihdr, sizeof ihdr)) return false;
      claim.height = big32(ihdr);
      claim.width = big32(ihdr + 4);
      claim.bpp = bits_of(big16(ihdr + 8), (ihdr[10] & 0x7FU) + 1);
      found = true;
    }
    if (box.is("pclr") && found) palette_claim(source, box.contents, claim);
    return true;
  };
  for (const Jp2Box& box : Jp2Boxes(source)) {
    if (box.is("jp2h")) {  // a superbox: look inside, and no further
      for (const Jp2Box& inside : Jp2Boxes(source, box)) {
        if (!take(inside)) return false;
      }
      return found;
    }
    if (!take(box)) return false;
  }
  return found;
}

Floor jpeg2000_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  Jpeg2000Header header;
  if (read_jpeg2000_header(source, header)) floor.ends = tile_parts_end(source, header);
  return floor;
}

const char* jpeg2000_misread(ImageSource& source) {
  Jpeg2000Header header;
  // A header OpenJPEG cannot read either it says why of.
  if (!read_jpeg2000_header(source, header)) return nullptr;
  return misread_of(header);
}

// The rows: a codestream, or the codestream in JP2 boxes, read alike but for
// where the header lies.
namespace {

constexpr FormatRow jpeg2000_row(FREE_IMAGE_FORMAT format, const char* name, ClaimReader* claim) {
  return {
      .format = format,
      .name = name,
      .claim = our_reader(claim),
      .floor = jpeg2000_floor,
      .embedded = no_hook(only_its_image),
      .cut = CutShows::fails_itself,
      .words = no_hook(fails_and_says),
      .conceal = no_hook(no_known_crash),
      .misread = jpeg2000_misread,
      .mend = jpeg2000_mend,
      .decoding = jpeg2000_decoding,
      .pages = no_hook(one_image),
  };
}

}  // namespace

extern const FormatRow j2k_row = jpeg2000_row(FIF_J2K, "J2K", j2k_claim);
extern const FormatRow jp2_row = jpeg2000_row(FIF_JP2, "JP2", jp2_claim);
