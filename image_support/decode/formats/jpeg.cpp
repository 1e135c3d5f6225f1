// JPEG: FreeImage reads the header alone. The floor comes from the frame:
// every 8 x 8 block of every component is in a DC scan, where its
// difference takes a Huffman code of at least one bit, so the scans (from
// the first SOS on) hold at least a bit a block of the component with the
// fewest. Arithmetic coding (SOF9 and up) has no such floor. No floor holds
// for the scans after the first: a progressive AC scan codes a run of up to
// 32767 empty blocks in a few bits, so each costs a pass over the image
// whatever its bytes, and the scans are counted instead.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "exif_structure.h"
#include "format_readers.h"
#include "jpeg_segments.h"

namespace {

// The next 0xFF at or after `at`, before `end`, or `end`: libjpeg passes
// over any other bytes between markers, and so does this.
long long next_ff(ImageSource& source, long long at, long long end) {
  unsigned char block[4096];
  while (at < end) {
    const auto wanted = static_cast<std::size_t>(std::min<long long>(sizeof block, end - at));
    if (!bytes_at(source, at, block, wanted)) return end;
    const auto* found = std::find(block, block + wanted, 0xFF);
    if (found != block + wanted) return at + (found - block);
    at += static_cast<long long>(wanted);
  }
  return end;
}

// A frame's header as its segment holds it: precision, sides, and each
// component's sampling factors.
struct FrameHeader {
  unsigned precision = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned count = 0;                // components
  unsigned char sampling[255] = {};  // each component's, horizontal in the high nibble
  unsigned length = 0;               // the segment's length field

  unsigned horizontal(unsigned c) const { return sampling[c] >> 4U; }
  unsigned vertical(unsigned c) const { return sampling[c] & 15U; }
};

// The frame whose segment starts at `at`; false where it is cut short or
// names no component.
bool read_frame(ImageSource& source, long long at, FrameHeader& frame) {
  unsigned char start[8];
  if (!bytes_at(source, at + 2, start, sizeof start)) return false;
  frame.length = big16(start);
  frame.precision = start[2];
  frame.height = big16(start + 3);
  frame.width = big16(start + 5);
  frame.count = start[7];
  unsigned char components[3 * 255];
  if (frame.count == 0 || !bytes_at(source, at + 10, components, std::size_t{3} * frame.count)) {
    return false;
  }
  for (unsigned c = 0; c < frame.count; ++c) frame.sampling[c] = components[3 * c + 1];
  return true;
}

// The fewest 8 x 8 blocks of any of the frame's components.
std::uint64_t fewest_blocks(const FrameHeader& frame) {
  unsigned most_h = 1;
  unsigned most_v = 1;
  for (unsigned c = 0; c < frame.count; ++c) {
    most_h = std::max(most_h, frame.horizontal(c));
    most_v = std::max(most_v, frame.vertical(c));
  }
  std::uint64_t fewest = ~0ULL;
  const std::uint64_t width = frame.width;
  const std::uint64_t height = frame.height;
  for (unsigned c = 0; c < frame.count; ++c) {
    const unsigned h = std::max(1U, frame.horizontal(c));
    const unsigned v = std::max(1U, frame.vertical(c));
    const std::uint64_t blocks =
        ceil_div(ceil_div(width * h, most_h), 8) * ceil_div(ceil_div(height * v, most_v), 8);
    fewest = std::min(fewest, blocks);
  }
  return fewest;
}

// The depth FreeImage reads a frame of `count` components as: grey, CMYK, or RGB.
unsigned depth_read(unsigned count) { return count == 1 ? 8 : count == 4 ? 32 : 24; }

}  // namespace

std::uint64_t jpeg_scans(ImageSource& source, const std::vector<StreamPiece>& pieces) {
  std::uint64_t scans = 0;
  for (const JpegSegment& segment : JpegSegments(source, pieces)) {
    if (segment.kind == 0xDA) ++scans;
  }
  return scans;
}

bool jpeg_stream(ImageSource& source, long long start, long long end, EmbeddedImage& image) {
  bool framed = false;
  std::uint64_t bits_per_block = 0;
  std::uint64_t fewest = 0;
  for (const JpegSegment& segment : JpegSegments(source, start, end)) {
    if (segment.kind == 0xDA) {
      if (!framed) return false;
      image.floor.least = fewest * bits_per_block / 8;
      image.floor.data = static_cast<std::uint64_t>(end - (start + segment.at));
      return true;
    }
    if (segment.is_frame() && !framed) {
      FrameHeader frame;
      if (!read_frame(source, start + segment.at, frame)) return false;
      image.claim = {frame.width, frame.height, depth_read(frame.count)};
      fewest = fewest_blocks(frame);
      framed = true;
      // A lossless frame codes every sample, at least a bit each.
      bits_per_block = segment.kind >= 0xC9 ? 0 : segment.kind == 0xC3 ? 64 : 1;
    }
  }
  if (!framed) return false;
  image.floor.least = fewest * bits_per_block / 8;  // a frame and no scan
  image.floor.data = 0;
  return true;
}

namespace {

// What libjpeg decodes at all (jpeglib.h's JPEG_MAX_DIMENSION and
// MAX_SAMP_FACTOR): a frame beyond them is the library's to refuse.
constexpr unsigned most_libjpeg_side = 65500;
constexpr unsigned most_sampling = 4;

// The claim FreeImage's reader makes of `frame`: its sides, and 8 bits of
// grey, or 24 of RGB, which CMYK is converted to. False where libjpeg would
// refuse the frame or FreeImage read it as some other depth: the library is
// asked then.
bool claim_of_frame(const FrameHeader& frame, Claim& claim) {
  const unsigned count = frame.count;
  if (frame.precision != 8 || (count != 1 && count != 3 && count != 4) ||
      frame.length != 8 + 3 * count) {
    return false;
  }
  if (frame.width == 0 || frame.height == 0 || frame.width > most_libjpeg_side ||
      frame.height > most_libjpeg_side) {
    return false;
  }
  for (unsigned c = 0; c < count; ++c) {
    const unsigned h = frame.horizontal(c);
    const unsigned v = frame.vertical(c);
    if (h == 0 || v == 0 || h > most_sampling || v > most_sampling) return false;
  }
  claim.width = frame.width;
  claim.height = frame.height;
  claim.bpp = count == 1 ? 8 : 24;
  return true;
}

}  // namespace

bool jpeg_decoding_claim(ImageSource& source, long long start, long long end, Claim& claim) {
  Claim framed;
  unsigned frame = 0;
  unsigned components = 0;
  for (const JpegSegment& segment : JpegSegments(source, start, end)) {
    const long long at = start + segment.at;
    if (segment.kind == 0xDA) {
      unsigned char in_scan = 0;
      if (frame == 0 || segment.length < 3 || !bytes_at(source, at + 4, &in_scan, 1)) return false;
      // libjpeg takes in every scan at the start of the decompression of a
      // progressive frame, or of one whose first scan holds only some of
      // its components; of any other, it takes in none.
      const bool progressive = frame == 0xC2 || frame == 0xCA;
      if (!progressive && in_scan >= components) return false;
      claim = framed;
      return true;
    }
    if (segment.is_frame()) {
      // A second frame, or one of a kind libjpeg does not decode, is its own to refuse.
      const unsigned kind = segment.kind;
      const bool decoded =
          kind == 0xC0 || kind == 0xC1 || kind == 0xC2 || kind == 0xC9 || kind == 0xCA;
      FrameHeader header;
      if (frame != 0 || !decoded || !read_frame(source, at, header) ||
          !claim_of_frame(header, framed)) {
        return false;
      }
      frame = kind;
      components = header.count;
    }
  }
  return false;
}

bool jpeg_claim(ImageSource& source, Claim& claim) {
  return jpeg_decoding_claim(source, 0, static_cast<long long>(size_of(source)), claim);
}

Floor jpeg_floor(ImageSource& source, const Claim& /*claim*/) {
  EmbeddedImage stream;
  if (!jpeg_stream(source, 0, static_cast<long long>(size_of(source)), stream)) return Floor{};
  return stream.floor;
}

// The stream itself, weighed before the library's header-only read: that
// read starts the decompression, which takes in every scan of a
// progressive JPEG, into buffers of the frame's size.
void jpeg_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  const auto end = static_cast<long long>(size_of(source));
  EmbeddedImage stream;
  if (!jpeg_stream(source, 0, end, stream)) return;
  stream.floor.scans = jpeg_scans(source, {{0, end}});
  images.push_back(stream);
}

namespace {

// The byte at `at`, or -1 past the end.
int byte_at(ImageSource& source, long long at) {
  unsigned char byte = 0;
  return bytes_at(source, at, &byte, 1) ? byte : -1;
}

// The next marker from `at` as libjpeg finds it between segments: the
// bytes before the run of 0xFF that starts it are passed over, with a
// warning (stuffed zeros among them). Leaves `at` past the marker's kind,
// with `run` where its 0xFF bytes start; false where the stream ends first.
bool next_marker(ImageSource& source, long long& at, long long end, long long& run,
                 unsigned& kind) {
  for (;;) {
    const long long ff = next_ff(source, at, end);
    long long after = ff + 1;
    int next = 0;
    while ((next = byte_at(source, after)) == 0xFF) ++after;
    if (ff >= end || next < 0) return false;
    at = after + 1;
    if (next == 0) continue;
    run = ff;
    kind = static_cast<unsigned>(next);
    return true;
  }
}

// Bytes between two segments, which libjpeg passes over, are shown as fill
// bytes, which it passes over without a word, or as an APP15 segment that
// holds them, which FreeImage reads nothing of.
void hide_stray_bytes(ImageSource& source, long long at, long long length) {
  if (length > 65537) return;
  unsigned char bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  if (length > 4) {
    bytes[1] = 0xEF;
    bytes[2] = static_cast<unsigned char>((length - 2) >> 8);
    bytes[3] = static_cast<unsigned char>(length - 2);
  }
  patch_image_source(source, at, bytes, static_cast<std::size_t>(std::min(length, 4LL)));
}

constexpr std::size_t app0_data = 14;   // what libjpeg reads of a JFIF segment
constexpr std::size_t app14_data = 12;  // and of an Adobe one

// The header up to the first scan, as libjpeg reads it: what it would warn
// of there, though the picture is whole, is shown as it reads it without a
// word (bytes between segments, a JFIF major version other than 1, an Adobe
// transform it does not know and takes for its default), so that the one
// warning FreeImage hears is of the image data.
void hide_header_warnings(ImageSource& source) {
  const auto end = static_cast<long long>(size_of(source));
  bool jfif = false;
  long long transform_at = -1;
  unsigned transform = 0;
  unsigned components = 0;
  for (long long at = 2;;) {
    const long long from = at;
    long long run = 0;
    unsigned kind = 0;
    if (!next_marker(source, at, end, run, kind)) break;
    if (run > from) hide_stray_bytes(source, from, run - from);
    if (kind == 0xDA || kind == 0xD9) break;
    if (kind == 0x01 || kind == 0xD8 || (kind >= 0xD0 && kind <= 0xD7)) continue;
    unsigned char head[2 + app0_data] = {};
    if (!bytes_at(source, at, head, 2) || big16(head) < 2) break;
    const unsigned length = big16(head);
    const std::size_t held = std::min<std::size_t>(app0_data, length - 2);
    if (!bytes_at(source, at + 2, head + 2, held)) break;
    const unsigned char* data = head + 2;
    if (kind == 0xE0 && held >= app0_data && std::memcmp(data, "JFIF", 5) == 0) {
      jfif = true;
      static const unsigned char one[] = {1};
      if (data[5] != 1) patch_image_source(source, at + 2 + 5, one, sizeof one);
    }
    if (kind == 0xEE && held >= app14_data && std::memcmp(data, "Adobe", 5) == 0) {
      transform_at = at + 2 + 11;
      transform = data[11];
    }
    if (is_frame(kind) && held >= 6) components = data[5];
    at += length;
  }
  // The transform libjpeg assumes where it does not know the one given.
  unsigned char assumed = 0;
  if (transform_at >= 0 && components == 3 && !jfif && transform > 1) assumed = 1;
  if (transform_at >= 0 && components == 4 && transform != 0 && transform != 2) assumed = 2;
  if (assumed != 0) patch_image_source(source, transform_at, &assumed, 1);
}

// Markers of no kind libjpeg reads: it stops at them, but FreeImage lets
// it go on past them as though they were not there, whatever their bytes.
bool unknown_to_libjpeg(unsigned kind) {
  return (kind >= 0x02 && kind <= 0xBF) || kind == 0xDE || kind == 0xDF ||
         (kind >= 0xF0 && kind <= 0xFD);
}

}  // namespace

// A frame libjpeg does not decode, at 8 bits alone, is refused before the
// library says so without a reason the run could give.
const char* jpeg_misread(ImageSource& source) {
  for (const JpegSegment& segment :
       JpegSegments(source, 0, static_cast<long long>(size_of(source)))) {
    const unsigned kind = segment.kind;
    if (kind == 0xDA) return nullptr;
    if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xCC) {
      unsigned char frame[8];
      if (!bytes_at(source, segment.data(), frame, 5)) return nullptr;
      if (kind == 0xC3 || kind == 0xC7 || kind == 0xCB || kind == 0xCF) {
        return "FreeImage reads no lossless JPEG";
      }
      if (kind == 0xC5 || kind == 0xC6 || kind == 0xCD || kind == 0xCE) {
        return "FreeImage reads no hierarchical JPEG";
      }
      if (kind == 0xC8) return "FreeImage reads no JPEG of the reserved frame type";
      if (frame[0] == 12) return "FreeImage reads 8-bit JPEG samples only, not 12-bit";
      if (frame[0] != 8) return "FreeImage reads 8-bit JPEG samples only";
      if (big16(frame + 1) == 0 && big16(frame + 3) != 0) {
        return "FreeImage reads no JPEG whose height follows its first scan";
      }
      return nullptr;
    }
  }
  return nullptr;
}

// An APP1 segment of EXIF whose directories do not hold together is kept
// from FreeImage, whose reader would follow them past the segment's end:
// its signature is shown changed, so that the reader passes it by.
// Thumbnails, which FreeImage decodes (with every scan, at the sides they
// claim, in the header-only read and again in the full one) and the result
// never holds, are kept from it too, silently: an EXIF block's pointer to
// its thumbnail's directory is shown as 0, a JFXX segment's JPEG type as
// none; every tag the result carries stays as it was.
//
// Before any of it, the header's warnings are kept from FreeImage
// (hide_header_warnings); and a marker libjpeg does not know, anywhere, has
// the file refused, as FreeImage would read on past it.
bool jpeg_conceal(ImageSource& source, LoadVerdict& verdict) {
  hide_header_warnings(source);
  static const unsigned char signature[] = {'E', 'x', 'i', 'f', 0, 0};
  static const unsigned char extension[] = {'J', 'F', 'X', 'X', 0};
  constexpr unsigned jfxx_jpeg = 0x10;
  bool noted = false;
  for (const JpegSegment& segment :
       JpegSegments(source, 0, static_cast<long long>(size_of(source)))) {
    const unsigned kind = segment.kind;
    const long long at = segment.data();
    const unsigned length = segment.length;
    if (unknown_to_libjpeg(kind)) {
      verdict.misread = "FreeImage would read on past a marker libjpeg does not know";
      continue;
    }
    if (kind == 0xE0 && length >= 2 + sizeof extension + 1) {
      unsigned char head[sizeof extension + 1];
      if (bytes_at(source, at, head, sizeof head) &&
          std::equal(extension, extension + sizeof extension, head) &&
          head[sizeof extension] == jfxx_jpeg) {
        static const unsigned char none[] = {0};
        hide_thumbnail(source, verdict, at + static_cast<long long>(sizeof extension), none,
                       sizeof none);
      }
      continue;
    }
    if (kind != 0xE1 || length < 2 + sizeof signature) continue;
    std::vector<unsigned char> data(length - 2);
    if (!bytes_at(source, at, data.data(), data.size()) ||
        !std::equal(signature, signature + sizeof signature, data.begin())) {
      continue;
    }
    const unsigned char* block = data.data() + sizeof signature;
    const std::size_t size = data.size() - sizeof signature;
    if (!exif_block_holds_together(block, size)) {
      static const unsigned char hidden[] = {'e'};
      if (patch_image_source(source, at, hidden, sizeof hidden) && !noted) {
        noted = note_left_out(verdict, "EXIF", "its directory runs past its end");
      }
      continue;
    }
    const long long link = exif_thumbnail_link(block, size);
    static const unsigned char no_link[4] = {0, 0, 0, 0};
    if (link >= 0) {
      hide_thumbnail(source, verdict, at + static_cast<long long>(sizeof signature) + link, no_link,
                     sizeof no_link);
    }
  }
  return noted;
}

// The row.
extern const FormatRow jpeg_row = {
    .format = FIF_JPEG,
    .name = "JPEG",
    .claim = library_unless_it_decodes(jpeg_claim),
    .floor = jpeg_floor,
    .embedded = jpeg_embedded,
    .cut = CutShows::read_at_end,
    .words = {jpeg_ended_words, jpeg_damage_words},
    .conceal = jpeg_conceal,
    .misread = jpeg_misread,
    .mend = no_hook(refused_first),
    .decoding = jpeg_decoding,
    .pages = no_hook(one_image),
};
