// PICT: FreeImage reads no header alone; the frame follows the 512 bytes a
// Macintosh application left free. A QuickTime-compressed PICT (opcode
// 0x8200) holds a JPEG, which FreeImage decodes and returns instead of a
// picture of the frame's size: that JPEG is weighed as a claim of its own.
// FreeImage unpacks each row's packets into a buffer of the row's size
// without a bound: the rows are walked first, as it reads them
// (pict_misread).
#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format_readers.h"

namespace {

constexpr long long frame_at = 512;
constexpr long long frame_size = 10;

// The first offset from `from` where `pattern` stands whole before `until`,
// or -1; read in blocks.
long long find_bytes(ImageSource& source, long long from, long long until,
                     const unsigned char* pattern, std::size_t length) {
  const auto end = std::min(until, static_cast<long long>(size_of(source)));
  std::vector<unsigned char> block(65536);
  for (long long at = from; at + static_cast<long long>(length) <= end;) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<long long>(static_cast<long long>(block.size()), end - at));
    if (!bytes_at(source, at, block.data(), wanted)) return -1;
    const auto found = std::search(block.begin(), block.begin() + static_cast<long>(wanted),
                                   pattern, pattern + length);
    if (found != block.begin() + static_cast<long>(wanted)) return at + (found - block.begin());
    if (wanted < length) return -1;
    at += static_cast<long long>(wanted - length + 1);
  }
  return -1;
}

}  // namespace

bool pict_claim(ImageSource& source, Claim& claim) {
  unsigned char frame[frame_size];
  if (!bytes_at(source, frame_at, frame, sizeof frame)) return false;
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

// FreeImage's reader, at the QuickTime opcode 0x8200, looks for a JPEG start
// (FF D8) within the opcode's length and decodes from there. The opcode is
// looked for wherever it stands, and one found by chance in other data
// counts only where a JPEG frame and scan follow it: that can only refuse
// sooner.
void pict_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  static const unsigned char start[] = {0xFF, 0xD8};
  const auto end = static_cast<long long>(size_of(source));
  // The first JPEG start from where the search stands, found again only once
  // the search has passed it, and the last one that held no JPEG: a search to
  // the end of the file, or a JPEG's walk, for each opcode found would take
  // the square of the file's size.
  long long next_start = -2;  // not looked for yet; -1 where there is none
  long long held_none = -1;
  ForwardBytes bytes(source, static_cast<std::uint64_t>(frame_at + frame_size));
  unsigned char previous = 0;
  for (unsigned char c = 0; bytes.next(c); previous = c) {
    if (previous != 0x82 || c != 0x00) continue;
    const long long at = static_cast<long long>(bytes.at()) - 2;
    unsigned char length[4];
    if (!bytes_at(source, at + 2, length, sizeof length)) return;
    const long long data = at + 6;
    const long long data_end = std::min(end, data + static_cast<long long>(big32(length)));
    if (next_start != -1 && next_start < data) {
      next_start = find_bytes(source, data, end, start, sizeof start);
    }
    const long long jpeg = next_start >= 0 && next_start < data_end ? next_start : -1;
    if (jpeg < 0 || jpeg == held_none) continue;
    EmbeddedImage image;
    if (jpeg_stream(source, jpeg, end, image) && image.floor.data > 0) {
      image.floor.scans = jpeg_scans(source, {{jpeg, end - jpeg}});
      images.push_back(image);
      return;
    }
    held_none = jpeg;
  }
}

namespace {

// The opcodes before the pixels, walked as FreeImage's reader walks them,
// with its choices (a text opcode read as having no data, reserved opcodes
// from 8100 decimal read with a long length): where it stops is where it
// reads the pixels from.
enum class Pixels { none, direct, pixmap, bitmap };

struct PixelOpcode {
  Pixels kind = Pixels::none;
  unsigned row_bytes = 0;  // as the opcode gives it, flag and all
  bool region = false;
};

bool read16(ForwardBytes& in, unsigned& value) {
  unsigned char high = 0;
  unsigned char low = 0;
  if (!in.next(high) || !in.next(low)) return false;
  value = (unsigned{high} << 8U) | low;
  return true;
}

bool read32(ForwardBytes& in, std::uint64_t& value) {
  unsigned high = 0;
  unsigned low = 0;
  if (!read16(in, high) || !read16(in, low)) return false;
  value = (std::uint64_t{high} << 16U) | low;
  return true;
}

// Lengths of the opcodes below 0xA2 that FreeImage takes from its table:
// -1 for a word of length first.
int table_length(unsigned opcode) {
  static const signed char lengths[0xA2] = {
      0,  0,  8,  2,  1,  2,  4,  4,  2, 8, 8, 4,  4,  2,  4,  4,   // 0x00
      8,  1,  0,  0,  0,  2,  2,  0,  0, 0, 6, 6,  0,  6,  0,  6,   // 0x10
      8,  4,  6,  2,  -1, -1, -1, -1, 0, 0, 0, 0,  -1, -1, -1, -1,  // 0x20
      8,  8,  8,  8,  8,  8,  8,  8,  0, 0, 0, 0,  0,  0,  0,  0,   // 0x30
      8,  8,  8,  8,  8,  8,  8,  8,  0, 0, 0, 0,  0,  0,  0,  0,   // 0x40
      8,  8,  8,  8,  8,  8,  8,  8,  0, 0, 0, 0,  0,  0,  0,  0,   // 0x50
      12, 12, 12, 12, 12, 12, 12, 12, 4, 4, 4, 4,  4,  4,  4,  4,   // 0x60
      0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0, 0,  0,  0,  0,  0,   // 0x70
      0,  0,  0,  0,  0,  0,  0,  0,  0, 0, 0, 0,  0,  0,  0,  0,   // 0x80
      0,  0,  -1, -1, -1, -1, -1, -1, 0, 0, 0, -1, -1, -1, -1, -1,  // 0x90
      2,  0};
  return lengths[opcode];
}

bool find_pixels(ForwardBytes& in, PixelOpcode& pixels) {
  in.skip(frame_at + frame_size);
  unsigned char byte = 0;
  do {
    if (!in.next(byte)) return false;
  } while (byte == 0);
  unsigned char version = 0;
  if (byte != 0x11 || !in.next(version)) return false;
  if (version == 2 && (!in.next(byte) || byte != 0xFF)) return false;
  for (int opcodes = 0; opcodes < 100000; ++opcodes) {
    unsigned opcode = 0;
    if (version == 1 || in.at() % 2 != 0) {
      if (!in.next(byte)) return false;
      opcode = byte;
    }
    if (version == 2 && !read16(in, opcode)) return false;
    unsigned length = 0;
    std::uint64_t long_length = 0;
    // The end, JPEG data (weighed as an image inside) or a pattern, which is
    // not walked here.
    if (opcode == 0xFF || opcode == 0xFFFF || opcode == 0x8200 ||
        (opcode >= 0x12 && opcode <= 0x14)) {
      return false;
    }
    if (opcode == 0x01) {
      if (!read16(in, length)) return false;
      in.skip(length == 0x000A ? 8 : length - 2);
    } else if (opcode >= 0x70 && opcode <= 0x77) {
      if (!read16(in, length)) return false;
      in.skip((length - 2) & 0xFFFFU);
    } else if (opcode == 0x90 || opcode == 0x91 || opcode == 0x98 || opcode == 0x99) {
      if (!read16(in, pixels.row_bytes)) return false;
      pixels.region = opcode == 0x91 || opcode == 0x99;
      pixels.kind = (pixels.row_bytes & 0x8000U) != 0 ? Pixels::pixmap : Pixels::bitmap;
      return true;
    } else if (opcode == 0x9A) {
      pixels.kind = Pixels::direct;
      return true;
    } else if (opcode == 0xA1) {
      unsigned kind = 0;
      if (!read16(in, kind) || !read16(in, length)) return false;
      in.skip(length);
    } else if (opcode < 0xA2) {
      if (table_length(opcode) < 0) {
        if (!read16(in, length)) return false;
        in.skip(length);
      } else {
        in.skip(static_cast<unsigned>(table_length(opcode)));
      }
    } else if (opcode == 0xC00) {
      in.skip(24);
    } else if (opcode >= 0xA2 && opcode <= 0xAF) {
      if (!read16(in, length)) return false;
      in.skip(length);
    } else if ((opcode >= 0xB0 && opcode <= 0xCF) || (opcode >= 0x8000 && opcode <= 0x80FF)) {
      // no data
    } else if ((opcode >= 0xD0 && opcode <= 0xFE) || opcode >= 8100) {
      if (!read32(in, long_length)) return false;
      in.skip(long_length);
    } else if (opcode >= 0x100 && opcode <= 0x7FFF) {
      in.skip((opcode >> 7U) & 255U);
    } else {
      return false;
    }
  }
  return false;
}

struct PixMap {
  unsigned width = 0;
  unsigned height = 0;
  unsigned pixel_size = 0;
  unsigned components = 0;
};

// A rectangle and the pixel map's fields after it, as FreeImage reads them.
bool read_pixmap(ForwardBytes& in, PixMap& map) {
  unsigned top = 0;
  unsigned left = 0;
  unsigned bottom = 0;
  unsigned right = 0;
  if (!read16(in, top) || !read16(in, left) || !read16(in, bottom) || !read16(in, right)) {
    return false;
  }
  map.width = (right - left) & 0xFFFFU;
  map.height = (bottom - top) & 0xFFFFU;
  in.skip(2 + 2 + 4 + 4 + 4 + 2);  // version, packing, its size, resolutions, pixel type
  if (!read16(in, map.pixel_size) || !read16(in, map.components)) return false;
  in.skip(2 + 4 + 4 + 4);  // component size, plane bytes, table, reserved
  return true;
}

// How FreeImage unpacks one of the image's forms: the counts before each
// row, one byte or two, and what each packet's unit becomes in its buffer.
struct RowForm {
  unsigned row_bytes = 0;  // as FreeImage takes them
  bool word_counts = false;
  bool raw = false;      // rows of fewer than 8 bytes, read as they are
  unsigned unit = 1;     // the bytes a packet repeats or copies each of
  unsigned written = 1;  // the bytes each unit becomes in the buffer
  std::uint64_t room = 0;
};

enum class Rows { fit, past_their_end, cut };

// Whether the row FreeImage unpacks stays within its buffer, and comes to
// `exact` bytes where that is given; a packet past the end is told as it
// is read, as FreeImage would write it.
Rows unpack_row(ForwardBytes& in, const RowForm& form, std::uint64_t exact) {
  unsigned count = 0;
  unsigned char byte = 0;
  if (form.word_counts ? !read16(in, count) : !in.next(byte)) return Rows::cut;
  if (!form.word_counts) count = byte;
  std::uint64_t written = 0;
  if (form.raw) {
    in.skip(form.row_bytes);
    written = form.row_bytes;
  }
  for (unsigned used = 0; !form.raw && used < count;) {
    if (!in.next(byte)) return Rows::cut;
    if (byte == 0x80) {
      ++used;
      continue;
    }
    const bool run = (byte & 0x80U) != 0;
    const unsigned length = run ? (byte ^ 255U) + 2 : byte + 1U;
    in.skip(run ? form.unit : std::uint64_t{length} * form.unit);
    written += std::uint64_t{length} * form.written;
    used += run ? form.unit + 1 : length * form.unit + 1;
    if (written > form.room) return Rows::past_their_end;
  }
  return exact != 0 && written != exact ? Rows::past_their_end : Rows::fit;
}

// Whether every row stays within its buffer (and comes to `exact` bytes).
Rows walk_rows(ForwardBytes in, const RowForm& form, unsigned height, std::uint64_t exact = 0) {
  for (unsigned row = 0; row < height; ++row) {
    const Rows rows = unpack_row(in, form, exact);
    if (rows != Rows::fit) return rows;
  }
  return Rows::fit;
}

// FreeImage's buffer for a row of `map`, and how it unpacks into it, for
// the pixel map's depth and the opcode's row bytes.
RowForm form_of(const PixMap& map, unsigned row_bytes) {
  RowForm form;
  const std::uint64_t pitch8 = (std::uint64_t{map.width} + 3) & ~3ULL;
  if (map.pixel_size == 32) {
    form.row_bytes = row_bytes == 0 ? (4 * map.width) & 0xFFFFU : row_bytes;
    form.room = form.row_bytes;
  } else if (map.pixel_size == 8) {
    form.row_bytes = (row_bytes & 0x7FFFU) == 0 ? map.width & 0xFFFFU : row_bytes & 0x7FFFU;
    form.room = pitch8;
  } else {
    const unsigned wide = map.pixel_size == 16 ? 2 * map.width : map.width;
    const unsigned bytes = map.pixel_size <= 8 ? row_bytes & 0x7FFFU : row_bytes;
    form.row_bytes = bytes == 0 ? wide & 0xFFFFU : bytes;
    form.unit = map.pixel_size == 16 ? 2 : 1;
    form.written = map.pixel_size == 16 ? 4 : map.pixel_size == 0 ? 1 : 8 / map.pixel_size;
    form.room = map.pixel_size == 16 ? 4ULL * map.width : pitch8;
  }
  form.word_counts = form.row_bytes > 250;
  form.raw = form.row_bytes < 8;
  return form;
}

}  // namespace

// FreeImage decides a row's count is two bytes where its rows are more than
// 250 bytes uncompressed, 4 a pixel for 32 bits; a writer that counts 3
// bytes a pixel for RGB (ImageMagick's, from 63 to 83 pixels wide) wrote
// one, and FreeImage's packets then run past its buffer. Any row that would
// is refused before the library reads it.
const char* pict_misread(ImageSource& source) {
  ForwardBytes in(source, 0);
  PixelOpcode pixels;
  if (!find_pixels(in, pixels)) return nullptr;
  PixMap map;
  unsigned row_bytes = 0;
  if (pixels.kind == Pixels::direct) {
    in.skip(4 + 2);  // a base address, row bytes FreeImage does not use
    if (!read_pixmap(in, map)) return nullptr;
    in.skip(8 + 8 + 2);  // source and destination, transfer mode
  } else if (pixels.kind == Pixels::pixmap) {
    if (!read_pixmap(in, map)) return nullptr;
    in.skip(4 + 2);  // the colour table's seed and flags
    unsigned colours = 0;
    if (!read16(in, colours)) return nullptr;
    in.skip(8ULL * (colours + 1) + 8 + 8 + 2);
    if (pixels.region) {
      unsigned length = 0;
      if (!read16(in, length)) return nullptr;
      in.skip((length - 2) & 0xFFFFU);
    }
    row_bytes = pixels.row_bytes;
  } else {
    // A bitmap of a bit a pixel: its bounds, source and destination, mode.
    unsigned top = 0;
    unsigned left = 0;
    unsigned bottom = 0;
    unsigned right = 0;
    if (!read16(in, top) || !read16(in, left) || !read16(in, bottom) || !read16(in, right)) {
      return nullptr;
    }
    map.width = (right - left) & 0xFFFFU;
    map.height = (bottom - top) & 0xFFFFU;
    map.pixel_size = 1;
    in.skip(8 + 8 + 2);
    if (pixels.region) {
      unsigned length = 0;
      if (!read16(in, length)) return nullptr;
      in.skip((length - 2) & 0xFFFFU);
    }
    row_bytes = pixels.row_bytes;
  }
  const RowForm form = form_of(map, row_bytes);
  // Rows of fewer than 8 bytes are stored as they are, with no count.
  if (form.raw && (map.pixel_size == 8 || map.pixel_size == 32) && map.height > 0) {
    return "FreeImage reads a count before its rows of fewer than 8 bytes, which have none";
  }
  const std::uint64_t planes = map.components == 4 ? 4 : 3;
  const std::uint64_t exact = map.pixel_size == 32 ? planes * map.width : 0;
  if (walk_rows(in, form, map.height, exact) == Rows::fit) return nullptr;
  if (map.pixel_size == 32 && form.word_counts) {
    RowForm bytes = form;
    bytes.word_counts = false;
    if (walk_rows(in, bytes, map.height, exact) == Rows::fit) {
      return "FreeImage takes its rows' one-byte counts for two-byte ones";
    }
  }
  // Rows of other sizes than their planes are read as they are; those past
  // FreeImage's buffer are not.
  if (walk_rows(in, form, map.height) != Rows::past_their_end) return nullptr;
  return "FreeImage would unpack its rows past their end";
}

// The row.
extern const FormatRow pict_row = {
    .format = FIF_PICT,
    .name = "PICT",
    .claim = our_reader(pict_claim),
    .floor = no_hook("its opcodes may draw any frame in a few bytes; the JPEG inside has its own"),
    .embedded = pict_embedded,
    .cut = CutShows::read_at_end,
    .words = {jpeg_ended_words, jpeg_damage_words},
    .conceal = no_hook(no_known_crash),
    .misread = pict_misread,
    .mend = no_hook(refused_first),
    .decoding = no_hook("it decodes a row at a time; the JPEG inside is baseline QuickTime"),
    .pages = no_hook(one_image),
};
