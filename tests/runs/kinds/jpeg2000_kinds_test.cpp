// JPEG 2000 kinds: every depth and component count, signed samples,
// components subsampled alike and apart, the JP2 boxes OpenJPEG applies (a
// palette, channel definitions) and the colour spaces it leaves to
// FreeImage, tiles, and a codestream that ends before its tiles do. The
// codestreams are written here, losslessly and with no wavelet levels: each
// tile-component is one code-block, coded bit-plane by bit-plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kinds.h"

namespace {

// The arithmetic coder that codes each decision in its context.
class MqCoder {
 public:
  MqCoder() {
    std::fill(std::begin(index_), std::end(index_), 0);
    std::fill(std::begin(mps_), std::end(mps_), 0);
    index_[uniform] = 46;
    index_[run] = 3;
    index_[0] = 4;
  }

  static constexpr int run = 17;
  static constexpr int uniform = 18;

  void code(unsigned bit, int context) {
    const State& state = states[index_[context]];
    a_ -= state.qe;
    if (bit == mps_[context]) {
      if ((a_ & 0x8000U) != 0) {
        c_ += state.qe;
        return;
      }
      if (a_ < state.qe) {
        a_ = state.qe;
      } else {
        c_ += state.qe;
      }
      index_[context] = state.next_mps;
    } else {
      if (a_ < state.qe) {
        c_ += state.qe;
      } else {
        a_ = state.qe;
      }
      if (state.swap) mps_[context] ^= 1U;
      index_[context] = state.next_lps;
    }
    do {
      a_ <<= 1U;
      c_ <<= 1U;
      if (--ct_ == 0) byte_out();
    } while ((a_ & 0x8000U) == 0);
  }

  // The coded bytes, the coder flushed.
  std::string finish() {
    const std::uint32_t top = c_ + a_;
    c_ |= 0xFFFFU;
    if (c_ >= top) c_ -= 0x8000U;
    c_ <<= ct_;
    byte_out();
    c_ <<= ct_;
    byte_out();
    if (static_cast<unsigned char>(out_.back()) == 0xFF) out_.pop_back();
    return out_.substr(1);
  }

 private:
  struct State {
    std::uint32_t qe;
    unsigned char next_mps, next_lps;
    bool swap;
  };
  static constexpr State states[47] = {
      {0x5601, 1, 1, true},    {0x3401, 2, 6, false},   {0x1801, 3, 9, false},
      {0x0AC1, 4, 12, false},  {0x0521, 5, 29, false},  {0x0221, 38, 33, false},
      {0x5601, 7, 6, true},    {0x5401, 8, 14, false},  {0x4801, 9, 14, false},
      {0x3801, 10, 14, false}, {0x3001, 11, 17, false}, {0x2401, 12, 18, false},
      {0x1C01, 13, 20, false}, {0x1601, 29, 21, false}, {0x5601, 15, 14, true},
      {0x5401, 16, 14, false}, {0x5101, 17, 15, false}, {0x4801, 18, 16, false},
      {0x3801, 19, 17, false}, {0x3401, 20, 18, false}, {0x3001, 21, 19, false},
      {0x2801, 22, 19, false}, {0x2401, 23, 20, false}, {0x2201, 24, 21, false},
      {0x1C01, 25, 22, false}, {0x1801, 26, 23, false}, {0x1601, 27, 24, false},
      {0x1401, 28, 25, false}, {0x1201, 29, 26, false}, {0x1101, 30, 27, false},
      {0x0AC1, 31, 28, false}, {0x09C1, 32, 29, false}, {0x08A1, 33, 30, false},
      {0x0521, 34, 31, false}, {0x0441, 35, 32, false}, {0x02A1, 36, 33, false},
      {0x0221, 37, 34, false}, {0x0141, 38, 35, false}, {0x0111, 39, 36, false},
      {0x0085, 40, 37, false}, {0x0049, 41, 38, false}, {0x0025, 42, 39, false},
      {0x0015, 43, 40, false}, {0x0009, 44, 41, false}, {0x0005, 45, 42, false},
      {0x0001, 45, 43, false}, {0x5601, 46, 46, false}};

  // The last byte out may yet take a carry; a byte after 0xFF takes 7 bits.
  void byte_out() {
    auto& last = reinterpret_cast<unsigned char&>(out_.back());
    if (last == 0xFF) {
      out_ += static_cast<char>(c_ >> 20U);
      c_ &= 0xFFFFFU;
      ct_ = 7;
    } else if (c_ < 0x8000000U) {
      out_ += static_cast<char>(c_ >> 19U);
      c_ &= 0x7FFFFU;
      ct_ = 8;
    } else {
      ++last;
      if (last == 0xFF) {
        c_ &= 0x7FFFFFFU;
        out_ += static_cast<char>(c_ >> 20U);
        c_ &= 0xFFFFFU;
        ct_ = 7;
      } else {
        out_ += static_cast<char>(c_ >> 19U);
        c_ &= 0x7FFFFU;
        ct_ = 8;
      }
    }
  }

  unsigned char index_[19];
  unsigned mps_[19];
  std::uint32_t a_ = 0x8000;
  std::uint32_t c_ = 0;
  int ct_ = 12;
  std::string out_ = std::string(1, '\0');  // the byte before the first
};

// One code-block's coefficients coded from their top bit-plane down: the
// bytes, the passes and the bit-planes above the top one that are zero.
struct CodeBlock {
  std::string bytes;
  unsigned passes = 0;
  unsigned planes = 0;  // with a magnitude bit set
};

class BlockCoder {
 public:
  BlockCoder(const std::vector<int>& values, int width, int height)
      : values_(values),
        width_(width),
        height_(height),
        flags_(static_cast<std::size_t>(width + 2) * static_cast<std::size_t>(height + 2)) {}

  CodeBlock code() {
    int most = 0;
    for (int v : values_) most = std::max(most, std::abs(v));
    CodeBlock block;
    while ((most >> block.planes) != 0) ++block.planes;
    for (int plane = static_cast<int>(block.planes) - 1; plane >= 0; --plane) {
      if (plane + 1 < static_cast<int>(block.planes)) {
        significance_pass(plane);
        refinement_pass(plane);
        block.passes += 2;
      }
      cleanup_pass(plane);
      ++block.passes;
    }
    if (block.planes > 0) block.bytes = coder_.finish();
    return block;
  }

 private:
  static constexpr unsigned significant = 1;
  static constexpr unsigned negative = 2;
  static constexpr unsigned visited = 4;
  static constexpr unsigned refined = 8;

  // Flags with a border of coefficients that are never significant.
  unsigned& flag(int x, int y) {
    return flags_[static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(width_ + 2) +
                  static_cast<std::size_t>(x + 1)];
  }
  int is(int x, int y, unsigned what) { return (flag(x, y) & what) != 0 ? 1 : 0; }
  int value(int x, int y) const {
    return values_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                   static_cast<std::size_t>(x)];
  }
  unsigned bit(int x, int y, int plane) const { return (std::abs(value(x, y)) >> plane) & 1; }

  // The zero-coding context of the LL band, from the significant neighbours.
  int zero_context(int x, int y) {
    const int h = is(x - 1, y, significant) + is(x + 1, y, significant);
    const int v = is(x, y - 1, significant) + is(x, y + 1, significant);
    const int d = is(x - 1, y - 1, significant) + is(x + 1, y - 1, significant) +
                  is(x - 1, y + 1, significant) + is(x + 1, y + 1, significant);
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d;
  }

  int contribution(int x, int y) {
    if (is(x, y, significant) == 0) return 0;
    return is(x, y, negative) != 0 ? -1 : 1;
  }

  void code_sign(int x, int y) {
    const int h = std::clamp(contribution(x - 1, y) + contribution(x + 1, y), -1, 1);
    const int v = std::clamp(contribution(x, y - 1) + contribution(x, y + 1), -1, 1);
    static const int contexts[3][3] = {{13, 12, 11}, {10, 9, 10}, {11, 12, 13}};
    const unsigned flip = h < 0 || (h == 0 && v < 0) ? 1 : 0;
    const unsigned sign = value(x, y) < 0 ? 1 : 0;
    coder_.code(sign ^ flip, contexts[1 - h][1 - v]);
    flag(x, y) |= significant | (sign != 0 ? negative : 0U);
  }

  // Codes the bit of a coefficient not yet significant, and its sign once it is.
  void code_zero(int x, int y, int plane) {
    const unsigned b = bit(x, y, plane);
    coder_.code(b, zero_context(x, y));
    if (b != 0) code_sign(x, y);
  }

  template <typename Visit>
  void in_stripes(Visit visit) {
    for (int top = 0; top < height_; top += 4) {
      for (int x = 0; x < width_; ++x) {
        for (int y = top; y < std::min(top + 4, height_); ++y) visit(x, y);
      }
    }
  }

  void significance_pass(int plane) {
    in_stripes([&](int x, int y) {
      if (is(x, y, significant) != 0 || zero_context(x, y) == 0) return;
      code_zero(x, y, plane);
      flag(x, y) |= visited;
    });
  }

  void refinement_pass(int plane) {
    in_stripes([&](int x, int y) {
      if (is(x, y, significant) == 0 || is(x, y, visited) != 0) return;
      const int context = is(x, y, refined) != 0 ? 16 : zero_context(x, y) > 0 ? 15 : 14;
      coder_.code(bit(x, y, plane), context);
      flag(x, y) |= refined;
    });
  }

  // Whether a column of a stripe is coded as a run: none of its four
  // coefficients significant, visited or beside a significant one.
  bool runs(int x, int top) {
    for (int y = top; y < top + 4; ++y) {
      if (is(x, y, significant | visited) != 0 || zero_context(x, y) != 0) return false;
    }
    return true;
  }

  void cleanup_pass(int plane) {
    for (int top = 0; top < height_; top += 4) {
      for (int x = 0; x < width_; ++x) {
        int y = top;
        if (top + 4 <= height_ && runs(x, top)) {
          while (y < top + 4 && bit(x, y, plane) == 0) ++y;
          coder_.code(y < top + 4 ? 1 : 0, MqCoder::run);
          if (y == top + 4) continue;
          const auto first = static_cast<unsigned>(y - top);
          coder_.code(first >> 1U, MqCoder::uniform);
          coder_.code(first & 1U, MqCoder::uniform);
          code_sign(x, y);
          ++y;
        }
        for (; y < std::min(top + 4, height_); ++y) {
          if (is(x, y, significant | visited) == 0) code_zero(x, y, plane);
        }
      }
    }
    for (unsigned& f : flags_) f &= ~visited;
  }

  const std::vector<int>& values_;
  int width_;
  int height_;
  std::vector<unsigned> flags_;
  MqCoder coder_;
};

// A packet header's bits, a byte after 0xFF taking 7.
class HeaderBits {
 public:
  void put(unsigned bit) {
    if (free_ == 0) byte_out();
    --free_;
    held_ |= bit << static_cast<unsigned>(free_);
  }
  void put(unsigned value, unsigned count) {
    while (count-- > 0) put((value >> count) & 1U);
  }
  std::string finish() {
    byte_out();
    if (free_ == 7) {
      free_ = 0;
      byte_out();
    }
    return out_;
  }

 private:
  void byte_out() {
    held_ = (held_ << 8U) & 0xFFFFU;
    free_ = held_ == 0xFF00U ? 7 : 8;
    out_ += static_cast<char>(held_ >> 8U);
  }
  unsigned held_ = 0;
  int free_ = 8;
  std::string out_;
};

// The packet of one code-block, included in the only layer.
std::string packet(const CodeBlock& block, unsigned magnitude_planes) {
  HeaderBits bits;
  if (block.planes == 0) {
    bits.put(0);
    return bits.finish();
  }
  bits.put(1);
  bits.put(1);  // included now: the inclusion tree's one node is 0
  for (unsigned i = block.planes; i < magnitude_planes; ++i) bits.put(0);
  bits.put(1);
  const unsigned n = block.passes;
  if (n == 1) {
    bits.put(0);
  } else if (n == 2) {
    bits.put(2, 2);
  } else if (n <= 5) {
    bits.put(3, 2);
    bits.put(n - 3, 2);
  } else if (n <= 36) {
    bits.put(15, 4);
    bits.put(n - 6, 5);
  } else {
    bits.put(511, 9);
    bits.put(n - 37, 7);
  }
  unsigned log2_passes = 0;
  while ((2U << log2_passes) <= n) ++log2_passes;
  unsigned length_bits = 0;
  while ((block.bytes.size() >> length_bits) != 0) ++length_bits;
  const unsigned more = length_bits > 3 + log2_passes ? length_bits - 3 - log2_passes : 0;
  for (unsigned i = 0; i < more; ++i) bits.put(1);
  bits.put(0);
  bits.put(static_cast<unsigned>(block.bytes.size()), 3 + more + log2_passes);
  return bits.finish() + block.bytes;
}

// A component: its depth, sign and spacing on the grid, and its samples on
// its own grid, rows from the top.
struct Component {
  unsigned precision = 8;
  bool sign = false;
  unsigned dx = 1;
  unsigned dy = 1;
  std::vector<int> samples;
};

struct Image {
  unsigned x0 = 0;
  unsigned y0 = 0;
  unsigned x1 = 0;
  unsigned y1 = 0;
  unsigned tile = 0;  // square tiles from the grid's origin; 0 for one
  std::vector<Component> components;
  unsigned tiles_written = ~0U;  // the first so many tiles, the rest left out
};

unsigned up(unsigned a, unsigned b) { return (a + b - 1) / b; }

std::string marker(unsigned code, const std::string& body) {
  return be16(code) + be16(static_cast<unsigned>(body.size()) + 2) + body;
}

// The codestream: lossless, no wavelet levels, 64 x 64 code-blocks (a tile
// holds one: it must lie in one), guard bits 2.
std::string codestream(const Image& image) {
  const unsigned tile_width = image.tile != 0 ? image.tile : image.x1;
  const unsigned tile_height = image.tile != 0 ? image.tile : image.y1;
  unsigned deepest = 0;
  std::string siz = be16(0) + be32(image.x1) + be32(image.y1) + be32(image.x0) + be32(image.y0) +
                    be32(tile_width) + be32(tile_height) + be32(0) + be32(0) +
                    be16(static_cast<unsigned>(image.components.size()));
  for (const Component& c : image.components) {
    siz += static_cast<char>((c.sign ? 0x80U : 0U) | (c.precision - 1));
    siz += static_cast<char>(c.dx);
    siz += static_cast<char>(c.dy);
    deepest = std::max(deepest, c.precision);
  }
  const std::string cod = std::string("\0\0\0\x01\0\0\x04\x04\0\x01", 10);
  const std::string qcd = std::string(1, '\x40') + static_cast<char>(deepest << 3U);
  std::string stream =
      be16(0xFF4F) + marker(0xFF51, siz) + marker(0xFF52, cod) + marker(0xFF5C, qcd);
  const unsigned across = up(image.x1, tile_width);
  const unsigned down = up(image.y1, tile_height);
  for (unsigned t = 0; t < across * down && t < image.tiles_written; ++t) {
    const unsigned tx0 = std::max(t % across * tile_width, image.x0);
    const unsigned ty0 = std::max(t / across * tile_height, image.y0);
    const unsigned tx1 = std::min((t % across + 1) * tile_width, image.x1);
    const unsigned ty1 = std::min((t / across + 1) * tile_height, image.y1);
    std::string packets;
    for (const Component& c : image.components) {
      const unsigned left = up(image.x0, c.dx);
      const unsigned top = up(image.y0, c.dy);
      const unsigned stride = up(image.x1, c.dx) - left;
      const unsigned cx0 = up(tx0, c.dx);
      const unsigned cy0 = up(ty0, c.dy);
      const unsigned width = up(tx1, c.dx) - cx0;
      const unsigned height = up(ty1, c.dy) - cy0;
      std::vector<int> values;
      for (unsigned y = cy0; y < cy0 + height; ++y) {
        for (unsigned x = cx0; x < cx0 + width; ++x) {
          const int sample = c.samples[(y - top) * stride + x - left];
          values.push_back(c.sign ? sample : sample - (1 << (c.precision - 1)));
        }
      }
      packets +=
          packet(BlockCoder(values, static_cast<int>(width), static_cast<int>(height)).code(),
                 deepest + 1);
    }
    const auto length = static_cast<unsigned>(packets.size()) + 14;
    stream += be16(0xFF90) + be16(10) + be16(t) + be32(length) + std::string("\0\x01", 2) +
              be16(0xFF93) + packets;
  }
  return stream + be16(0xFFD9);
}

std::string box(const std::string& type, const std::string& contents) {
  return be32(static_cast<unsigned>(contents.size()) + 8) + type + contents;
}

// A JP2 file around `stream`, with `boxes` in its header box after ihdr.
std::string jp2(const std::string& stream, const Image& image, const std::string& boxes) {
  const Component& first = image.components.front();
  const std::string ihdr = be32(image.y1 - image.y0) + be32(image.x1 - image.x0) +
                           be16(static_cast<unsigned>(image.components.size())) +
                           static_cast<char>(first.precision - 1) + std::string("\x07\0\0", 3);
  return box("jP  ", "\r\n\x87\n") + box("ftyp", "jp2 " + be32(0) + "jp2 ") +
         box("jp2h", box("ihdr", ihdr) + boxes) + box("jp2c", stream);
}

std::string colr(unsigned space) { return box("colr", std::string("\x01\0\0", 3) + be32(space)); }

// Channel definitions: each channel's type (0 colour, 1 opacity, 2
// premultiplied opacity) and the colour it is, 0 for the whole image.
std::string cdef(const std::vector<std::pair<unsigned, unsigned>>& channels) {
  std::string body = be16(static_cast<unsigned>(channels.size()));
  for (std::size_t i = 0; i < channels.size(); ++i) {
    body += be16(static_cast<unsigned>(i)) + be16(channels[i].first) + be16(channels[i].second);
  }
  return box("cdef", body);
}

unsigned level_of(double value, unsigned precision) {
  return static_cast<unsigned>(std::lround(value * ((1U << precision) - 1)));
}

// The picture's samples (0 red, 1 green, 2 blue, 3 alpha; 4 grey from red)
// at `precision`.
Component component_of(const Picture& picture, unsigned sample, unsigned precision,
                       bool sign = false) {
  Component c;
  c.precision = precision;
  c.sign = sign;
  for (const Rgba& p : picture.pixels) {
    const int level = static_cast<int>(level_of(p[sample % 4], precision));
    c.samples.push_back(sign ? level - (1 << (precision - 1)) : level);
  }
  return c;
}

Image image_of(const Picture& picture, const std::vector<Component>& components) {
  Image image;
  image.x1 = picture.width;
  image.y1 = picture.height;
  image.components = components;
  return image;
}

KindCase colour(const std::string& name, unsigned precision, bool alpha) {
  const Picture picture = gradient(7, 5, 1U << std::min(precision, 8U), alpha);
  std::vector<Component> components;
  for (unsigned s = 0; s < (alpha ? 4U : 3U); ++s) {
    components.push_back(component_of(picture, s, precision));
  }
  const Image image = image_of(picture, components);
  const std::string stream = codestream(image);
  const bool boxed = name.size() > 4 && name.compare(name.size() - 4, 4, ".jp2") == 0;
  const std::string alpha_box = alpha ? cdef({{0, 1}, {0, 2}, {0, 3}, {1, 0}}) : "";
  return {name, boxed ? jp2(stream, image, colr(16) + alpha_box) : stream, picture, ""};
}

KindCase grey(const std::string& name, unsigned precision, bool sign = false) {
  const Picture picture = grey_gradient(7, 5, 1U << std::min(precision, 8U));
  return {name, codestream(image_of(picture, {component_of(picture, 0, precision, sign)})), picture,
          ""};
}

std::string refused(const std::string& words) { return "Could not load INPUT: " + words; }

// Each pixel of `picture` repeated over `dx` x `dy` points, cut to the grid.
Picture spread(const Picture& picture, unsigned dx, unsigned dy, unsigned width, unsigned height) {
  Picture grid{width, height, {}};
  grid.pixels.resize(static_cast<std::size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) grid.at(x, y) = picture.at(x / dx, y / dy);
  }
  return grid;
}

// RGB samples as sYCC codes them, 8 bits each.
std::vector<Component> ycc_of(const Picture& picture) {
  std::vector<Component> ycc(3);
  for (const Rgba& p : picture.pixels) {
    const double r = 255 * p[0];
    const double g = 255 * p[1];
    const double b = 255 * p[2];
    ycc[0].samples.push_back(static_cast<int>(std::lround(0.299 * r + 0.587 * g + 0.114 * b)));
    ycc[1].samples.push_back(
        static_cast<int>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)));
    ycc[2].samples.push_back(
        static_cast<int>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)));
  }
  return ycc;
}

// A palette of the gradient's first 35 colours, 8 bits each, and its indices.
KindCase palette(const std::string& name) {
  const Picture picture = gradient(7, 5);
  Component indices;
  std::string entries;
  for (unsigned i = 0; i < 35; ++i) {
    indices.samples.push_back(static_cast<int>(34 - i));
    const Rgba& p = picture.pixels[34 - i];
    for (unsigned s = 0; s < 3; ++s) entries += static_cast<char>(level_of(p[s], 8));
  }
  const Image image = image_of(picture, {indices});
  const std::string pclr = box("pclr", be16(35) + std::string("\x03\x07\x07\x07", 4) + entries);
  const std::string cmap = box("cmap", std::string("\0\0\x01\0\0\0\x01\x01\0\0\x01\x02", 12));
  return {name, jp2(codestream(image), image, colr(16) + pclr + cmap), picture, ""};
}

TEST(Jpeg2000Kinds, EveryDepthRotatesToItsOwnSamples) {
  const KindCase cases[] = {
      grey("grey-8.j2k", 8),
      grey("grey-16.j2k", 16),
      colour("rgb-8.j2k", 8, false),
      colour("rgba-8.jp2", 8, true),
      colour("rgb-16.jp2", 16, false),
      // Samples FreeImage copies unscaled into bytes or words.
      grey("grey-1.j2k", 1),
      grey("grey-4.j2k", 4),
      grey("grey-7.j2k", 7),
      grey("grey-9.j2k", 9),
      grey("grey-12.j2k", 12),
      grey("grey-signed-12.j2k", 12, true),
      grey("grey-signed-8.j2k", 8, true),
      colour("rgb-5.jp2", 5, false),
      colour("rgba-10.jp2", 10, true),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(Jpeg2000Kinds, ComponentsFreeImageReadsTheFirstOfAloneAreRefused) {
  const Picture picture = gradient(7, 5, 256, true);
  const Picture grey = grey_gradient(7, 5, 256, true);
  const Image grey_alpha = image_of(grey, {component_of(grey, 0, 8), component_of(grey, 3, 8)});
  std::vector<Component> five;
  for (unsigned s = 0; s < 5; ++s) five.push_back(component_of(picture, s, 8));
  // Chroma at half the grid's spacing, as 4:2:0.
  Image subsampled = image_of(picture, ycc_of(picture));
  for (unsigned c = 1; c < 3; ++c) {
    Component& chroma = subsampled.components[c];
    chroma.dx = chroma.dy = 2;
    std::vector<int> half;
    for (unsigned y = 0; y < 5; y += 2) {
      for (unsigned x = 0; x < 7; x += 2) half.push_back(chroma.samples[y * 7 + x]);
    }
    chroma.samples = half;
  }
  const Image mixed = image_of(picture, {component_of(picture, 0, 8), component_of(picture, 1, 8),
                                         component_of(picture, 2, 6)});
  const KindCase cases[] = {
      {"grey-alpha-8.jp2",
       jp2(codestream(grey_alpha), grey_alpha, colr(17) + cdef({{0, 1}, {1, 0}})),
       {},
       refused("FreeImage reads only the first of 2 JPEG 2000 components")},
      {"components-5.j2k",
       codestream(image_of(picture, five)),
       {},
       refused("FreeImage reads only the first of 5 JPEG 2000 components")},
      {"ycc-420.j2k",
       codestream(subsampled),
       {},
       refused("FreeImage reads only the first of 3 JPEG 2000 components")},
      {"rgb-8-8-6.j2k",
       codestream(mixed),
       {},
       refused("FreeImage reads only the first of 3 JPEG 2000 components")},
      {"grey-20.j2k",
       codestream(image_of(grey, {component_of(grey, 0, 20)})),
       {},
       refused("FreeImage cannot read 20-bit JPEG 2000 samples")},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(Jpeg2000Kinds, ComponentsSubsampledAlikeSpreadOverTheGrid) {
  const Picture grey = grey_gradient(7, 5);
  Image grey_image = image_of(grey, {component_of(grey, 0, 8)});
  grey_image.x1 = 14;
  grey_image.y1 = 9;  // the last row of samples covers one row of the grid
  grey_image.components[0].dx = grey_image.components[0].dy = 2;
  const Picture rgb = gradient(7, 5);
  Image rgb_image =
      image_of(rgb, {component_of(rgb, 0, 8), component_of(rgb, 1, 8), component_of(rgb, 2, 8)});
  // From (6, 0) of the grid: its first sample is the grid's third.
  rgb_image.x0 = 6;
  rgb_image.x1 = 6 + 21;
  for (Component& c : rgb_image.components) c.dx = 3;
  const KindCase cases[] = {
      {"grey-8-2x2.j2k", codestream(grey_image), spread(grey, 2, 2, 14, 9), ""},
      {"rgb-8-3x1.jp2", jp2(codestream(rgb_image), rgb_image, colr(16)), spread(rgb, 3, 1, 21, 5),
       ""},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(Jpeg2000Kinds, ColourSpacesAndChannelsAsTheBoxesSay) {
  const Picture rgb = gradient(7, 5);
  const Picture rgba = gradient(7, 5, 256, true);
  const Image ycc = image_of(rgb, ycc_of(rgb));
  Image cmyk = image_of(rgb, {component_of(rgb, 0, 8), component_of(rgb, 1, 8),
                              component_of(rgb, 2, 8), component_of(rgb, 0, 8)});
  for (unsigned c = 0; c < 3; ++c) {
    for (int& v : cmyk.components[c].samples) v = 255 - v;
  }
  for (int& v : cmyk.components[3].samples) v = 0;
  const Image three =
      image_of(rgb, {component_of(rgb, 0, 8), component_of(rgb, 1, 8), component_of(rgb, 2, 8)});
  const Image four = image_of(rgba, {component_of(rgba, 0, 8), component_of(rgba, 1, 8),
                                     component_of(rgba, 2, 8), component_of(rgba, 3, 8)});
  // Alpha first, then blue, green and red, as the definitions say.
  const Image backwards = image_of(rgba, {component_of(rgba, 3, 8), component_of(rgba, 2, 8),
                                          component_of(rgba, 1, 8), component_of(rgba, 0, 8)});
  KindCase cases[] = {
      {"sycc.jp2", jp2(codestream(ycc), ycc, colr(18)), rgb, ""},
      {"e-sycc.jp2", jp2(codestream(ycc), ycc, colr(24)), rgb, ""},
      {"cmyk.jp2", jp2(codestream(cmyk), cmyk, colr(12)), rgb, ""},
      {"cielab.jp2",
       jp2(codestream(three), three, colr(14)),
       {},
       refused("FreeImage reads CIELab JPEG 2000 samples as RGB")},
      {"rgba-premultiplied.jp2",
       jp2(codestream(four), four, colr(16) + cdef({{0, 1}, {0, 2}, {0, 3}, {2, 0}})),
       {},
       refused("FreeImage misreads associated (premultiplied) alpha")},
      {"abgr.jp2",
       jp2(codestream(backwards), backwards, colr(16) + cdef({{1, 0}, {0, 3}, {0, 2}, {0, 1}})),
       rgba, ""},
      palette("palette-8.jp2"),
  };
  // Turned back from YCbCr, a sample is within a level or two of its own.
  cases[0].tolerance = cases[1].tolerance = 2.5 / 255;
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(Jpeg2000Kinds, TilesAnOffsetAndACodestreamThatEndsBeforeItsTiles) {
  const Picture rgb = gradient(33, 17);
  Image tiled =
      image_of(rgb, {component_of(rgb, 0, 8), component_of(rgb, 1, 8), component_of(rgb, 2, 8)});
  tiled.tile = 16;
  // The image from (3, 2) of the grid.
  const Picture small = gradient(7, 5);
  Image offset = image_of(
      small, {component_of(small, 0, 8), component_of(small, 1, 8), component_of(small, 2, 8)});
  offset.x0 = 3;
  offset.y0 = 2;
  offset.x1 += 3;
  offset.y1 += 2;
  // 32 x 20000 in tiles of 32 x 32, of which the first alone is there:
  // OpenJPEG hands over the rest as black.
  const Picture top = grey_gradient(32, 32);
  Image tall = image_of(top, {component_of(top, 0, 8)});
  tall.y1 = 20000;
  tall.tile = 32;
  tall.tiles_written = 1;
  const KindCase cases[] = {
      {"rgb-8-tiles-16.j2k", codestream(tiled), rgb, ""},
      {"rgb-8-offset-3-2.j2k", codestream(offset), small, ""},
      {"grey-8-one-tile-of-625.j2k",
       codestream(tall),
       {},
       refused("the file ends before its image data does")},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

}  // namespace
