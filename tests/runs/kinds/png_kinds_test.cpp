// PNG kinds: each depth and colour type, with the chunks that change what
// its samples mean (gAMA, tRNS, sBIT).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <functional>

#include "kinds.h"

namespace {

std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(data.size()) + body + be32(crc);
}

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// The samples of pixel (x, y) as the colour type stores them, each of
// `depth` bits.
using Samples = std::function<std::vector<unsigned>(unsigned x, unsigned y)>;

unsigned sample(double value, unsigned depth) {
  return static_cast<unsigned>(std::lround(value * ((1U << depth) - 1)));
}

// A PNG of `width` x `height`, its rows packed at `depth` bits a sample, with
// `chunks` between IHDR and IDAT.
std::string png(unsigned width, unsigned height, unsigned depth, unsigned colour_type,
                const Samples& samples, const std::string& chunks = "") {
  std::string raw;
  for (unsigned y = 0; y < height; ++y) {
    raw += '\0';
    unsigned long bits = 0;
    unsigned held = 0;
    for (unsigned x = 0; x < width; ++x) {
      for (unsigned s : samples(x, y)) {
        if (depth == 16) {
          raw += be16(s);
          continue;
        }
        bits = (bits << depth) | s;
        held += depth;
        if (held == 8) {
          raw += static_cast<char>(bits);
          bits = 0;
          held = 0;
        }
      }
    }
    if (held > 0) raw += static_cast<char>(bits << (8 - held));
  }
  const std::string header = be32(width) + be32(height) + static_cast<char>(depth) +
                             static_cast<char>(colour_type) + std::string(3, '\0');
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", header) + chunks + chunk("IDAT", deflated(raw)) +
         chunk("IEND", "");
}

KindCase colour_png(const std::string& name, unsigned depth, bool alpha,
                    const std::string& chunks) {
  const Picture picture = gradient(7, 5, 1U << std::min(depth, 8U), alpha);
  const Samples samples = [&](unsigned x, unsigned y) {
    const Rgba& p = picture.at(x, y);
    std::vector<unsigned> s{sample(p[0], depth), sample(p[1], depth), sample(p[2], depth)};
    if (alpha) s.push_back(sample(p[3], depth));
    return s;
  };
  return {name, png(7, 5, depth, alpha ? 6 : 2, samples, chunks), picture, ""};
}

KindCase grey_png(const std::string& name, unsigned depth, bool alpha, const std::string& chunks) {
  const Picture picture = grey_gradient(7, 5, 1U << std::min(depth, 8U), alpha);
  const Samples samples = [&](unsigned x, unsigned y) {
    const Rgba& p = picture.at(x, y);
    std::vector<unsigned> s{sample(p[0], depth)};
    if (alpha) s.push_back(sample(p[3], depth));
    return s;
  };
  return {name, png(7, 5, depth, alpha ? 4 : 0, samples, chunks), picture, ""};
}

// A palette of the gradient's first colours, as indices of `depth` bits.
KindCase palette_png(const std::string& name, unsigned depth, const std::string& chunks) {
  const unsigned colours = 1U << depth;
  const Picture all = gradient(7, 5);
  Picture picture = all;
  std::string palette;
  for (unsigned i = 0; i < colours; ++i) {
    const Rgba& p = all.pixels[i];
    palette += {static_cast<char>(sample(p[0], 8)), static_cast<char>(sample(p[1], 8)),
                static_cast<char>(sample(p[2], 8))};
  }
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = all.pixels[i % colours];
  const Samples samples = [&](unsigned x, unsigned y) {
    return std::vector<unsigned>{(y * 7 + x) % colours};
  };
  return {name, png(7, 5, depth, 3, samples, chunks + chunk("PLTE", palette)), picture, ""};
}

// Low-bit grey whose tRNS chunk makes `level` (of 2^depth - 1) transparent;
// a level the depth cannot hold makes nothing so.
KindCase transparent_grey_png(const std::string& name, unsigned depth, unsigned level) {
  KindCase kind = grey_png(name, depth, false, chunk("tRNS", be16(level)));
  const unsigned most = (1U << depth) - 1;
  for (Rgba& p : kind.picture.pixels) {
    if (level <= most && sample(p[0], depth) == level) p[3] = 0;
  }
  return kind;
}

// The gamma of a file written for a display of gamma 2.2, and of linear light.
const std::string gamma_22 = chunk("gAMA", be32(45455));
const std::string gamma_10 = chunk("gAMA", be32(100000));

TEST(PngKinds, EveryDepthAndColourTypeRotatesToItsOwnSamples) {
  const KindCase cases[] = {
      colour_png("rgb-8.png", 8, false, ""),
      colour_png("rgb-8-gamma-2.2.png", 8, false, gamma_22),
      colour_png("rgb-8-gamma-1.0.png", 8, false, gamma_10),
      colour_png("rgba-8-gamma-1.0.png", 8, true, gamma_10),
      colour_png("rgb-16-gamma-1.0.png", 16, false, gamma_10),
      grey_png("grey-8-gamma-1.0.png", 8, false, gamma_10),
      palette_png("palette-2-gamma-1.0.png", 2, gamma_10),
      grey_png("grey-4-gamma-1.0.png", 4, false, gamma_10),
      grey_png("grey-16-gamma-1.0.png", 16, false, gamma_10),
      transparent_grey_png("grey-1-transparent-white.png", 1, 1),
      transparent_grey_png("grey-2-transparent-1.png", 2, 1),
      transparent_grey_png("grey-4-transparent-15.png", 4, 15),
      transparent_grey_png("grey-8-transparent-128.png", 8, 128),
      transparent_grey_png("grey-1-transparent-beyond.png", 1, 255),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

}  // namespace
