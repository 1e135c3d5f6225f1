// GIF, WebP, JPEG and PICT kinds: a first frame inside a larger canvas, the
// blocks FreeImage fails on after it, the JPEG warnings libjpeg passes it
// one of, the frames it does not decode, and the PICT rows it unpacks past
// their buffer.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kinds.h"

namespace {

std::string byte(unsigned value) {
  std::string bytes;
  bytes += static_cast<char>(value);
  return bytes;
}

// GIF: a palette whose every entry is exact in 8 bits, and LZW codes of
// one size, a clear code before the table would grow.
Rgba colour_of(unsigned index) {
  return {index / 255.0, (255 - index) / 255.0, (index * 7 % 256) / 255.0, 1};
}

std::string colour_table(unsigned bits, bool reversed = false) {
  std::string table;
  for (unsigned i = 0; i < (1U << bits); ++i) {
    const Rgba c = colour_of(reversed ? 255 - i : i);
    for (unsigned s = 0; s < 3; ++s) table += byte(static_cast<unsigned>(std::lround(c[s] * 255)));
  }
  return table;
}

std::string lzw(const std::vector<unsigned>& indices, unsigned min_size) {
  const unsigned clear = 1U << min_size;
  const unsigned bits = min_size + 1;
  const unsigned room = (1U << bits) - (clear + 2) - 1;
  std::vector<unsigned> codes{clear};
  unsigned n = 0;
  for (const unsigned i : indices) {
    if (n == room) {
      codes.push_back(clear);
      n = 0;
    }
    codes.push_back(i);
    ++n;
  }
  codes.push_back(clear + 1);
  std::string packed;
  unsigned long held = 0;
  unsigned count = 0;
  for (const unsigned code : codes) {
    held |= static_cast<unsigned long>(code) << count;
    for (count += bits; count >= 8; count -= 8, held >>= 8U) packed += byte(held & 0xFFU);
  }
  if (count > 0) packed += byte(held & 0xFFU);
  std::string blocks = byte(min_size);
  for (std::size_t at = 0; at < packed.size(); at += 255) {
    const std::string block = packed.substr(at, 255);
    blocks += byte(static_cast<unsigned>(block.size())) + block;
  }
  return blocks + '\0';
}

struct GifFrame {
  unsigned left = 0;
  unsigned top = 0;
  unsigned width = 7;
  unsigned height = 5;
  unsigned bits = 8;
  bool local = false;  // a reversed local table of `bits`
  bool interlaced = false;
  int transparent = -1;
};

unsigned index_at(const GifFrame& frame, unsigned x, unsigned y) {
  return (x + y * frame.width + 3) % (1U << frame.bits);
}

std::string gif_frame(const GifFrame& frame) {
  std::string bytes;
  if (frame.transparent >= 0) {
    bytes += "\x21\xF9\x04\x01" + std::string(2, '\0') +
             byte(static_cast<unsigned>(frame.transparent)) + '\0';
  }
  const unsigned packed =
      (frame.local ? 0x80U | (frame.bits - 1) : 0U) | (frame.interlaced ? 0x40U : 0U);
  bytes += "," + le16(frame.left) + le16(frame.top) + le16(frame.width) + le16(frame.height) +
           byte(packed);
  if (frame.local) bytes += colour_table(frame.bits, true);
  std::vector<unsigned> rows;
  for (unsigned y = 0; y < frame.height; ++y) rows.push_back(y);
  if (frame.interlaced) {
    rows.clear();
    for (const auto& [start, step] : {std::pair{0U, 8U}, {4U, 8U}, {2U, 4U}, {1U, 2U}}) {
      for (unsigned y = start; y < frame.height; y += step) rows.push_back(y);
    }
  }
  std::vector<unsigned> indices;
  for (const unsigned y : rows) {
    for (unsigned x = 0; x < frame.width; ++x) indices.push_back(index_at(frame, x, y));
  }
  return bytes + lzw(indices, std::max(2U, frame.bits));
}

// A GIF of one frame on a screen of `width` x `height` with a global table
// of 8 bits; without its trailer.
std::string gif_screen(unsigned width, unsigned height, unsigned background,
                       const GifFrame& frame) {
  return "GIF89a" + le16(width) + le16(height) + byte(0xF7) + byte(background) + '\0' +
         colour_table(8) + gif_frame(frame);
}

// What the frame shows on a canvas of its screen grown to hold it: its own
// pixels, and elsewhere transparent where it has a transparent index, else
// the background colour.
KindCase gif_case(const std::string& name, unsigned width, unsigned height, unsigned background,
                  const GifFrame& frame, const std::string& after = ";") {
  Picture picture{
      std::max(width, frame.left + frame.width), std::max(height, frame.top + frame.height), {}};
  Rgba around = colour_of(background);
  if (frame.transparent >= 0) around[3] = 0;
  picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height, around);
  for (unsigned y = 0; y < frame.height; ++y) {
    for (unsigned x = 0; x < frame.width; ++x) {
      const unsigned index = index_at(frame, x, y);
      Rgba& p = picture.at(frame.left + x, frame.top + y);
      p = colour_of(frame.local ? 255 - index : index);
      if (static_cast<int>(index) == frame.transparent) p[3] = 0;
    }
  }
  return {name, gif_screen(width, height, background, frame) + after, picture, ""};
}

TEST(GifWebpJpegPictKinds, AGifsFirstFrameStandsOnItsScreen) {
  GifFrame offset{3, 2};
  GifFrame transparent = offset;
  transparent.transparent = 5;
  GifFrame local = transparent;
  local.bits = 4;
  local.local = true;
  local.interlaced = true;
  local.transparent = 1;
  const KindCase cases[] = {
      gif_case("whole.gif", 7, 5, 0, GifFrame{}),
      gif_case("offset-transparent.gif", 13, 9, 0, transparent),
      gif_case("offset-opaque-background-9.gif", 13, 9, 9, offset),
      gif_case("offset-interlaced-local-4-bits.gif", 13, 9, 0, local),
      gif_case("beyond-its-screen.gif", 7, 5, 0, offset),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(GifWebpJpegPictKinds, BlocksAfterAWholeFirstFrameThatFreeImageFailsOnAreNotShownIt) {
  const GifFrame frame;
  const std::string second = gif_frame(frame);
  const KindCase cases[] = {
      gif_case("stray-byte.gif", 7, 5, 0, frame, std::string("\0;", 2)),
      // A second file behind the first frame, where its trailer would be.
      gif_case("second-file.gif", 7, 5, 0, frame, gif_screen(7, 5, 0, frame) + ";"),
      gif_case("later-frame-cut.gif", 7, 5, 0, frame, second.substr(0, second.size() / 2)),
      gif_case("no-trailer.gif", 7, 5, 0, frame, ""),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// FreeImage's own files, saved from `image` with `flags`.
std::string saved(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags) {
  FIMEMORY* memory = FreeImage_OpenMemory();
  FreeImage_SaveToMemory(format, image, memory, flags);
  BYTE* data = nullptr;
  DWORD size = 0;
  FreeImage_AcquireMemory(memory, &data, &size);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FreeImage_CloseMemory(memory);
  return bytes;
}

FIBITMAP* image_of(const Picture& picture, bool alpha) {
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(picture.width),
                                       static_cast<int>(picture.height), alpha ? 32 : 24);
  for (unsigned y = 0; y < picture.height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(picture.height - 1 - y));
    for (unsigned x = 0; x < picture.width; ++x, row += alpha ? 4 : 3) {
      const Rgba& p = picture.at(x, y);
      row[FI_RGBA_RED] = static_cast<BYTE>(std::lround(p[0] * 255));
      row[FI_RGBA_GREEN] = static_cast<BYTE>(std::lround(p[1] * 255));
      row[FI_RGBA_BLUE] = static_cast<BYTE>(std::lround(p[2] * 255));
      if (alpha) row[FI_RGBA_ALPHA] = static_cast<BYTE>(std::lround(p[3] * 255));
    }
  }
  return image;
}

std::string le24(unsigned value) { return le32(value).substr(0, 3); }

// The VP8L chunk of a lossless WebP FreeImage wrote.
std::string lossless_chunk(const Picture& picture, bool alpha) {
  FIBITMAP* image = image_of(picture, alpha);
  const std::string webp = saved(image, FIF_WEBP, WEBP_LOSSLESS);
  FreeImage_Unload(image);
  const std::size_t at = webp.find("VP8L");
  return at == std::string::npos ? std::string() : webp.substr(at);
}

// An animation of one frame at (left, top) on a canvas.
KindCase webp_animation(const std::string& name, unsigned width, unsigned height, unsigned left,
                        unsigned top, bool alpha) {
  const Picture frame = gradient(7, 5, 256, alpha);
  const std::string image = lossless_chunk(frame, alpha);
  const std::string anmf = le24(left / 2) + le24(top / 2) + le24(frame.width - 1) +
                           le24(frame.height - 1) + le24(100) + byte(0x02) + image;
  const std::string chunks = "VP8X" + le32(10) + byte(0x02U | (alpha ? 0x10U : 0U)) +
                             std::string(3, '\0') + le24(width - 1) + le24(height - 1) + "ANIM" +
                             le32(6) + std::string(4, '\0') + le16(0) + "ANMF" + le32(anmf.size()) +
                             anmf + (anmf.size() % 2 != 0 ? "\0" : "");
  Picture picture{width, height, {}};
  picture.pixels.assign(static_cast<std::size_t>(width) * height, Rgba{0, 0, 0, 0});
  for (unsigned y = 0; y < frame.height; ++y) {
    for (unsigned x = 0; x < frame.width; ++x) picture.at(left + x, top + y) = frame.at(x, y);
  }
  return {name, "RIFF" + le32(4 + chunks.size()) + "WEBP" + chunks, picture, ""};
}

TEST(GifWebpJpegPictKinds, AWebpAnimationsFirstFrameStandsOnItsCanvas) {
  const KindCase cases[] = {
      webp_animation("whole-canvas.webp", 7, 5, 0, 0, false),
      webp_animation("offset.webp", 13, 9, 4, 2, false),
      webp_animation("offset-alpha.webp", 13, 9, 4, 2, true),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

std::size_t big16_at(const std::string& bytes, std::size_t at) {
  return (std::size_t{static_cast<unsigned char>(bytes[at])} << 8U) |
         static_cast<unsigned char>(bytes[at + 1]);
}

// JPEG: FreeImage's own of a smooth picture, and forms made from it by
// their bytes; the picture is FreeImage's read of the file as written.
struct Jpeg {
  std::string bytes;
  Picture picture;
  std::size_t sof = 0;  // where its frame's segment starts
  std::size_t dqt = 0;  // and its first quantisation table's
  std::size_t sos = 0;  // and its first scan's
};

Jpeg jpeg_of(unsigned width, unsigned height, int flags) {
  Picture smooth{width, height, {}};
  smooth.pixels.resize(static_cast<std::size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      smooth.at(x, y) = {0.2 + 0.6 * x / width, 0.3 + 0.4 * y / height, 0.7 - 0.3 * x / width, 1};
    }
  }
  FIBITMAP* image = image_of(smooth, false);
  Jpeg jpeg;
  jpeg.bytes = saved(image, FIF_JPEG, flags);
  FreeImage_Unload(image);
  FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(jpeg.bytes.data()),
                                          static_cast<DWORD>(jpeg.bytes.size()));
  FIBITMAP* read = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
  FreeImage_CloseMemory(memory);
  jpeg.picture = {width, height, {}};
  jpeg.picture.pixels.resize(smooth.pixels.size());
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(read, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width; ++x, row += 3) {
      jpeg.picture.at(x, y) = {row[FI_RGBA_RED] / 255.0, row[FI_RGBA_GREEN] / 255.0,
                               row[FI_RGBA_BLUE] / 255.0, 1};
    }
  }
  FreeImage_Unload(read);
  for (std::size_t at = 2; at + 4 <= jpeg.bytes.size();) {
    const auto kind = static_cast<unsigned char>(jpeg.bytes[at + 1]);
    if (kind == 0xC0 || kind == 0xC2) jpeg.sof = at;
    if (kind == 0xDB && jpeg.dqt == 0) jpeg.dqt = at;
    if (kind == 0xDA) {
      jpeg.sos = at;
      break;
    }
    at += 2 + big16_at(jpeg.bytes, at + 2);
  }
  return jpeg;
}

std::string inserted(const std::string& bytes, std::size_t at, const std::string& what) {
  return bytes.substr(0, at) + what + bytes.substr(at);
}

std::string changed(std::string bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

TEST(GifWebpJpegPictKinds, AJpegHeadersWarningsAreKeptFromFreeImageAndTheDataWarnedOfIsRefused) {
  const Jpeg jpeg = jpeg_of(64, 48, JPEG_QUALITYSUPERB | JPEG_SUBSAMPLING_444);
  const std::string stray = inserted(jpeg.bytes, jpeg.dqt, "\x12\x34\x56");
  // Bytes that are no Huffman code, in the middle of the scan.
  const std::size_t middle = jpeg.sos + (jpeg.bytes.size() - jpeg.sos) / 2;
  std::string damaged = stray;
  damaged.replace(middle + 3, 8, std::string("\xFF\x00\xFF\x00\xFF\x00\xFF\x00", 8));
  // The JFIF segment's major version, and an Adobe segment of transform 7
  // in place of the JFIF one.
  const std::size_t app0 = 2;
  const std::size_t app0_length = 2 + big16_at(jpeg.bytes, app0 + 2);
  const std::string adobe = "\xFF\xD8\xFF\xEE" + be16(14) + "Adobe" + be16(100) + be16(0) +
                            be16(0) + byte(7) + jpeg.bytes.substr(app0 + app0_length);
  const double lossless = 0.5 / 255 + 1e-6;
  const KindCase cases[] = {
      {"stray-bytes.jpg", stray, jpeg.picture, "", lossless},
      {"stray-bytes-long.jpg", inserted(jpeg.bytes, jpeg.dqt, std::string(40, 'x')), jpeg.picture,
       "", lossless},
      {"jfif-2.jpg", changed(jpeg.bytes, app0 + 4 + 5, 2), jpeg.picture, "", lossless},
      {"adobe-transform-7.jpg", adobe, jpeg.picture, "", lossless},
      {"stray-bytes-then-damage.jpg",
       damaged,
       {},
       "Could not load INPUT: its image data is damaged"},
      {"jfif-2-then-damage.jpg",
       changed(damaged, app0 + 4 + 5, 2),
       {},
       "Could not load INPUT: its image data is damaged"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(GifWebpJpegPictKinds, JpegFramesAndMarkersFreeImageDoesNotReadAreRefusedWithWords) {
  const Jpeg jpeg = jpeg_of(33, 17, JPEG_QUALITYGOOD);
  const Jpeg progressive = jpeg_of(33, 17, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE);
  // A table of index 10 between the progressive scans.
  const std::size_t second_scan = progressive.bytes.find("\xFF\xDA", progressive.sos + 2);
  const std::string bogus_table = "\xFF\xDB" + be16(67) + byte(10) + std::string(64, '\x01');
  std::string dnl = changed(changed(jpeg.bytes, jpeg.sof + 5, 0), jpeg.sof + 6, 0);
  dnl = inserted(dnl, dnl.size() - 2, "\xFF\xDC" + be16(4) + be16(17));
  const KindCase cases[] = {
      {"lossless.jpg",
       changed(jpeg.bytes, jpeg.sof + 1, 0xC3),
       {},
       "Could not load INPUT: FreeImage reads no lossless JPEG"},
      {"hierarchical.jpg",
       changed(jpeg.bytes, jpeg.sof + 1, 0xC5),
       {},
       "Could not load INPUT: FreeImage reads no hierarchical JPEG"},
      {"12-bit.jpg",
       changed(jpeg.bytes, jpeg.sof + 4, 12),
       {},
       "Could not load INPUT: FreeImage reads 8-bit JPEG samples only, not 12-bit"},
      {"dnl.jpg",
       dnl,
       {},
       "Could not load INPUT: FreeImage reads no JPEG whose height follows its first scan"},
      {"unknown-marker.jpg",
       inserted(jpeg.bytes, jpeg.dqt, "\xFF\xF0" + be16(6) + "abcd"),
       {},
       "Could not load INPUT: FreeImage would read on past a marker libjpeg does not know"},
      {"bogus-table-between-scans.jpg",
       inserted(progressive.bytes, second_scan, bogus_table),
       {},
       "Could not load INPUT: its image data is damaged"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// PICT: a DirectBitsRect of 32 bits, packed by rows of three planes in
// literal packets, each row's count of one byte or two.
std::string pict(const Picture& picture, bool word_counts) {
  const unsigned w = picture.width;
  const unsigned h = picture.height;
  const std::string frame = be16(0) + be16(0) + be16(h) + be16(w);
  std::string bytes = std::string(512, '\0') + be16(0) + frame + std::string("\x00\x11\x02\xFF", 4);
  bytes +=
      be16(0x0C00) + be16(0xFFFE) + be16(0) + be32(0x480000) + be32(0x480000) + frame + be32(0);
  bytes += be16(0x0001) + be16(10) + frame;
  bytes += be16(0x009A) + be32(0xFF) + be16(0x8000 | (4 * w)) + frame + be16(0) + be16(4) +
           be32(0) + be32(0x480000) + be32(0x480000) + be16(16) + be16(32) + be16(3) + be16(8) +
           be32(0) + be32(0) + be32(0) + frame + frame + be16(0x40);
  for (unsigned y = 0; y < h; ++y) {
    std::string planes;
    for (unsigned s = 0; s < 3; ++s) {
      for (unsigned x = 0; x < w; ++x) {
        planes += byte(static_cast<unsigned>(std::lround(picture.at(x, y)[s] * 255)));
      }
    }
    std::string packed;
    for (std::size_t at = 0; at < planes.size(); at += 128) {
      const std::string run = planes.substr(at, 128);
      packed += byte(static_cast<unsigned>(run.size() - 1)) + run;
    }
    bytes += (word_counts ? be16(static_cast<unsigned>(packed.size()))
                          : byte(static_cast<unsigned>(packed.size()))) +
             packed;
  }
  if (bytes.size() % 2 != 0) bytes += '\0';
  return bytes + be16(0x00FF);
}

TEST(GifWebpJpegPictKinds, PictRowsFreeImageWouldUnpackPastTheirBufferAreRefusedBeforeIt) {
  const Picture wide = gradient(64, 48);
  const Picture narrow = gradient(33, 17);
  const KindCase cases[] = {
      {"two-byte-counts-64x48.pct", pict(wide, true), wide, ""},
      {"one-byte-counts-33x17.pct", pict(narrow, false), narrow, ""},
      // 192 bytes a row of three planes, counted in a byte, where FreeImage
      // counts 4 bytes a pixel and so reads two (a corrupted heap).
      {"one-byte-counts-64x48.pct",
       pict(wide, false),
       {},
       "Could not load INPUT: FreeImage takes its rows' one-byte counts for two-byte ones"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

}  // namespace
