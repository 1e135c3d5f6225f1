// TGA, PCX, Sun raster, SGI, PNM, DDS and XPM kinds that FreeImage reads
// wrong or not at all, each written here from a small picture: what is
// mended comes out as that picture turned, what cannot be ends with the
// line that says what FreeImage would get wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kinds.h"

namespace {

std::string byte(unsigned value) {
  std::string one;
  one += static_cast<char>(value & 0xFFU);
  return one;
}

unsigned sample(double value, unsigned levels) {
  return static_cast<unsigned>(std::lround(value * (levels - 1)));
}

// A palette picture: each pixel's index from its place, each of `colours`
// colours in `levels` levels a sample.
struct Mapped {
  Picture picture;
  std::vector<unsigned> indices;  // rows from the top
  std::vector<Rgba> colours;
};

Mapped mapped(unsigned width, unsigned height, unsigned colours, unsigned levels,
              bool alpha = false) {
  Mapped m;
  for (unsigned i = 0; i < colours; ++i) {
    const double t = colours > 1 ? double(i) / (colours - 1) : 0;
    const auto at = [&](double v) { return std::round(v * (levels - 1)) / (levels - 1); };
    m.colours.push_back({at(t), at((i % 4) / 3.0), at(1 - t), alpha ? at(1 - t / 2) : 1});
  }
  m.picture = Picture{width, height, {}};
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned index = (x + 3 * y) % colours;
      m.indices.push_back(index);
      m.picture.pixels.push_back(m.colours[index]);
    }
  }
  return m;
}

// --- TGA ---------------------------------------------------------------------

// FreeImage widens 5 bits to 8 rounding down.
constexpr double five_bits = 1.0 / 255 + 1e-6;

std::string tga_header(unsigned width, unsigned height, unsigned type, unsigned depth,
                       unsigned descriptor, unsigned map_first = 0, unsigned map_length = 0,
                       unsigned map_bits = 0) {
  return byte(0) + byte(map_length > 0 ? 1 : 0) + byte(type) + le16(map_first) + le16(map_length) +
         byte(map_bits) + le16(0) + le16(0) + le16(width) + le16(height) + byte(depth) +
         byte(descriptor);
}

// Each pixel's bytes, rows from the top, in the order `descriptor`'s origin
// stores them.
std::vector<std::string> stored_order(const std::vector<std::string>& pixels, unsigned width,
                                      unsigned height, unsigned descriptor) {
  std::vector<std::string> stored;
  for (unsigned row = 0; row < height; ++row) {
    const unsigned y = (descriptor & 0x20U) != 0 ? row : height - 1 - row;
    for (unsigned column = 0; column < width; ++column) {
      const unsigned x = (descriptor & 0x10U) != 0 ? width - 1 - column : column;
      stored.push_back(pixels[static_cast<std::size_t>(y) * width + x]);
    }
  }
  return stored;
}

// Raw packets of at most 3 pixels, run across rows, and a run where two
// pixels are alike.
std::string run_length(const std::vector<std::string>& pixels) {
  std::string data;
  std::size_t i = 0;
  while (i < pixels.size()) {
    if (i + 1 < pixels.size() && pixels[i] == pixels[i + 1]) {
      data += byte(0x81) + pixels[i];
      i += 2;
      continue;
    }
    const std::size_t count = std::min<std::size_t>(3, pixels.size() - i);
    data += byte(static_cast<unsigned>(count - 1));
    for (std::size_t k = 0; k < count; ++k) data += pixels[i + k];
    i += count;
  }
  return data;
}

std::string tga_data(const std::vector<std::string>& pixels, unsigned width, unsigned height,
                     unsigned descriptor, bool rle) {
  const std::vector<std::string> stored = stored_order(pixels, width, height, descriptor);
  if (rle) return run_length(stored);
  std::string data;
  for (const std::string& p : stored) data += p;
  return data;
}

std::string rgb555(const Rgba& p, unsigned attribute) {
  return le16((attribute << 15U) | (sample(p[0], 32) << 10U) | (sample(p[1], 32) << 5U) |
              sample(p[2], 32));
}

KindCase tga_mapped(const std::string& name, unsigned map_bits, unsigned first, bool rle) {
  const bool alpha = map_bits == 32;
  Mapped m = mapped(7, 5, 16, map_bits <= 16 ? 32 : 256, alpha);
  std::string map;
  for (const Rgba& c : m.colours) {
    if (map_bits <= 16) {
      map += rgb555(c, map_bits == 16 ? 1 : 0);
      continue;
    }
    map += byte(sample(c[2], 256)) + byte(sample(c[1], 256)) + byte(sample(c[0], 256));
    if (alpha) map += byte(sample(c[3], 256));
  }
  std::vector<std::string> pixels;
  for (unsigned index : m.indices) pixels.push_back(byte(index + first));
  const unsigned descriptor = alpha ? 8 : 0;
  return {name,
          tga_header(7, 5, rle ? 9 : 1, 8, descriptor, first, 16, map_bits) + map +
              tga_data(pixels, 7, 5, descriptor, rle),
          m.picture, "", map_bits <= 16 ? five_bits : KindCase{}.tolerance};
}

KindCase tga_true_colour(const std::string& name, unsigned descriptor, bool rle) {
  const Picture picture = gradient(7, 5);
  std::vector<std::string> pixels;
  for (const Rgba& p : picture.pixels) {
    pixels.push_back(byte(sample(p[2], 256)) + byte(sample(p[1], 256)) + byte(sample(p[0], 256)));
  }
  return {name,
          tga_header(7, 5, rle ? 10 : 2, 24, descriptor) + tga_data(pixels, 7, 5, descriptor, rle),
          picture, ""};
}

KindCase tga_attribute_alpha(const std::string& name, bool rle) {
  Picture picture = gradient(7, 5, 32, true);
  std::vector<std::string> pixels;
  for (Rgba& p : picture.pixels) {
    p[3] = p[3] >= 0.5 ? 1 : 0;
    pixels.push_back(rgb555(p, p[3] > 0 ? 1 : 0));
  }
  return {name, tga_header(7, 5, rle ? 10 : 2, 16, 1) + tga_data(pixels, 7, 5, 1, rle), picture, "",
          five_bits};
}

KindCase tga_grey_alpha(const std::string& name, bool rle) {
  const Picture picture = grey_gradient(7, 5, 256, true);
  std::vector<std::string> pixels;
  for (const Rgba& p : picture.pixels)
    pixels.push_back(byte(sample(p[0], 256)) + byte(sample(p[3], 256)));
  return {name, tga_header(7, 5, rle ? 11 : 3, 16, 0x28) + tga_data(pixels, 7, 5, 0x28, rle),
          picture, ""};
}

TEST(SimpleKinds, TgaColourMapsAlphaAndGreyWithAlphaAreReadAsTheFileMeansThem) {
  const KindCase cases[] = {
      tga_mapped("tga-map24-from-5.tga", 24, 5, false),
      tga_mapped("tga-map24-from-5-rle.tga", 24, 5, true),
      tga_mapped("tga-map16-from-3.tga", 16, 3, false),
      tga_mapped("tga-map15.tga", 15, 0, false),
      tga_mapped("tga-map15-from-2-rle.tga", 15, 2, true),
      tga_mapped("tga-map32-from-4.tga", 32, 4, false),
      tga_attribute_alpha("tga-rgba5551.tga", false),
      tga_attribute_alpha("tga-rgba5551-rle.tga", true),
      tga_grey_alpha("tga-grey-alpha.tga", false),
      tga_grey_alpha("tga-grey-alpha-rle.tga", true),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// FreeImage reads every origin as stored, right to left as well (two other
// decoders read those as if left to right).
TEST(SimpleKinds, TgaOfEveryOriginIsReadAsStored) {
  for (const unsigned descriptor : {0x00U, 0x10U, 0x20U, 0x30U}) {
    for (const bool rle : {false, true}) {
      expect_outcome(
          tga_true_colour("tga-origin-" + std::to_string(descriptor) + (rle ? "-rle" : "") + ".tga",
                          descriptor, rle));
    }
  }
}

// A last packet that counts past the image: FreeImage wrote past a 2 x 2
// image's rows by their padding, and glibc stopped the run.
TEST(SimpleKinds, TgaRunsPastTheImageEndWithIt) {
  Picture grey{2, 2, std::vector<Rgba>(4, Rgba{64 / 255.0, 64 / 255.0, 64 / 255.0, 1})};
  expect_outcome({"tga-run-past-the-end.tga",
                  tga_header(2, 2, 11, 8, 0) + byte(0x87) + byte(64) + std::string(7, '\0'), grey,
                  ""});
}

TEST(SimpleKinds, TgaKindsFreeImageDoesNotDecodeAreRefusedBeforeItAllocates) {
  const KindCase cases[] = {
      {"tga-no-image.tga",
       tga_header(40000, 40000, 0, 8, 0) + byte(0),
       {},
       "Could not load INPUT: its TGA header says it holds no image"},
      {"tga-bilevel.tga",
       tga_header(8, 2, 3, 1, 0) + "\x55\xAA",
       {},
       "Could not load INPUT: FreeImage reads no TGA of type 3 at 1 bits"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- PCX ---------------------------------------------------------------------

// A run-length PCX: each row's planes, each of `row_bytes`, from `planes_of`.
std::string pcx(unsigned width, unsigned height, unsigned bits, unsigned planes,
                const std::function<std::vector<std::string>(unsigned y)>& planes_of,
                const std::string& header_palette = "", const std::string& tail = "") {
  const unsigned row_bytes = (width * bits + 15) / 16 * 2;
  std::string header = byte(10) + byte(5) + byte(1) + byte(bits) + le16(0) + le16(0) +
                       le16(width - 1) + le16(height - 1) + le16(72) + le16(72);
  header += header_palette + std::string(48 - header_palette.size(), '\0');
  header += byte(0) + byte(planes) + le16(row_bytes) + le16(1);
  header += std::string(128 - header.size(), '\0');
  std::string data;
  for (unsigned y = 0; y < height; ++y) {
    for (std::string plane : planes_of(y)) {
      plane.resize(row_bytes, '\0');
      for (const char c : plane) {
        const auto value = static_cast<unsigned char>(c);
        if (value >= 0xC0) data += byte(0xC1);
        data += byte(value);
      }
    }
  }
  return header + data + tail;
}

// `values` packed `bits` to a byte, the first the highest.
std::string packed(const std::vector<unsigned>& values, unsigned bits) {
  std::string out;
  unsigned held = 0;
  unsigned acc = 0;
  for (unsigned v : values) {
    acc = (acc << bits) | v;
    held += bits;
    if (held == 8) {
      out += byte(acc);
      acc = held = 0;
    }
  }
  if (held > 0) out += byte(acc << (8 - held));
  return out;
}

std::string header_palette(const Mapped& m) {
  std::string palette;
  for (const Rgba& c : m.colours) {
    palette += byte(sample(c[0], 256)) + byte(sample(c[1], 256)) + byte(sample(c[2], 256));
  }
  return palette;
}

std::vector<unsigned> row_of(const Mapped& m, unsigned y, unsigned shift = 0,
                             unsigned mask = 0xFF) {
  std::vector<unsigned> row;
  for (unsigned x = 0; x < m.picture.width; ++x) {
    row.push_back((m.indices[static_cast<std::size_t>(y) * m.picture.width + x] >> shift) & mask);
  }
  return row;
}

KindCase pcx_bit_planes(const std::string& name, unsigned width, unsigned height, unsigned planes) {
  const Mapped m = mapped(width, height, 1U << planes, 256);
  return {name,
          pcx(
              width, height, 1, planes,
              [&](unsigned y) {
                std::vector<std::string> rows;
                for (unsigned p = 0; p < planes; ++p) rows.push_back(packed(row_of(m, y, p, 1), 1));
                return rows;
              },
              header_palette(m)),
          m.picture, ""};
}

KindCase pcx_packed(const std::string& name, unsigned width, unsigned height, unsigned bits) {
  const Mapped m = mapped(width, height, 1U << bits, 256);
  return {name,
          pcx(
              width, height, bits, 1,
              [&](unsigned y) { return std::vector<std::string>{packed(row_of(m, y), bits)}; },
              header_palette(m)),
          m.picture, ""};
}

KindCase pcx_samples(const std::string& name, unsigned width, unsigned height, unsigned planes) {
  const Picture picture = gradient(width, height, 256, planes == 4);
  return {name,
          pcx(width, height, 8, planes,
              [&](unsigned y) {
                std::vector<std::string> rows(planes);
                for (unsigned x = 0; x < width; ++x) {
                  for (unsigned p = 0; p < planes; ++p) {
                    rows[p] += byte(sample(picture.at(x, y)[p], 256));
                  }
                }
                return rows;
              }),
          picture, ""};
}

KindCase pcx_grey(const std::string& name, unsigned width, unsigned height) {
  const Picture picture = grey_gradient(width, height);
  std::string palette = byte(0x0C);
  for (unsigned i = 0; i < 256; ++i) palette += byte(i) + byte(i) + byte(i);
  return {name,
          pcx(
              width, height, 8, 1,
              [&](unsigned y) {
                std::string row;
                for (unsigned x = 0; x < width; ++x) row += byte(sample(picture.at(x, y)[0], 256));
                return std::vector<std::string>{row};
              },
              "", palette),
          picture, ""};
}

TEST(SimpleKinds, PcxOfEveryPlaneLayoutAndAPixelWideOrHighIsReadAsRowsOfBytes) {
  const KindCase cases[] = {
      pcx_bit_planes("pcx-4-planes-1x1.pcx", 1, 1, 4),
      pcx_bit_planes("pcx-4-planes-odd-width.pcx", 7, 5, 4),
      pcx_bit_planes("pcx-3-planes.pcx", 7, 5, 3),
      pcx_packed("pcx-4-bit.pcx", 7, 5, 4),
      pcx_packed("pcx-2-bit.pcx", 7, 5, 2),
      pcx_samples("pcx-rgba.pcx", 7, 5, 4),
      pcx_samples("pcx-rgb-a-pixel-wide.pcx", 1, 5, 3),
      pcx_grey("pcx-grey-a-row-high.pcx", 7, 1),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- Sun raster --------------------------------------------------------------

std::string ras(unsigned width, unsigned height, unsigned depth, unsigned map_type,
                const std::string& map, const std::string& rows, unsigned type = 1) {
  return be32(0x59A66A95UL) + be32(width) + be32(height) + be32(depth) + be32(rows.size()) +
         be32(type) + be32(map_type) + be32(map.size()) + map + rows;
}

// Sun's run-length coding: 0x80, a count less one and a byte for a run; a
// lone 0x80 as 0x80 0x00.
std::string sun_runs(const std::string& bytes) {
  std::string coded;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t run = 1;
    while (at + run < bytes.size() && bytes[at + run] == bytes[at] && run < 256) ++run;
    if (run >= 3) {
      coded += byte(0x80) + byte(static_cast<unsigned>(run - 1)) + bytes[at];
    } else if (static_cast<unsigned char>(bytes[at]) == 0x80) {
      coded += byte(0x80) + byte(0);
      run = 1;
    } else {
      coded += bytes[at];
      run = 1;
    }
    at += run;
  }
  return coded;
}

TEST(SimpleKinds, SunRastersOfABitAndOfFullColourMapsAreReadAsTheFileMeansThem) {
  // A bit a pixel, no map: 1 is black.
  Picture bits{8, 2, {}};
  std::string rows;
  for (unsigned y = 0; y < 2; ++y) {
    rows += byte(y == 0 ? 0xF0 : 0x0F) + byte(0);
    for (unsigned x = 0; x < 8; ++x) {
      const double v = ((x < 4) == (y == 0)) ? 0 : 1;
      bits.pixels.push_back({v, v, v, 1});
    }
  }
  // A map of every index of 8 bits, which FreeImage refused as an invalid palette.
  const Mapped m = mapped(8, 4, 256, 256);
  std::string planes[3];
  for (const Rgba& c : m.colours) {
    for (unsigned s = 0; s < 3; ++s) planes[s] += byte(sample(c[s], 256));
  }
  std::string indices;
  for (unsigned i : m.indices) indices += byte(i);
  // A map beside 24 bits, which FreeImage wrote to a palette the image does
  // not have: a crash.
  const Picture colour = gradient(2, 2);
  std::string bgr;
  for (const Rgba& p : colour.pixels) {
    bgr += byte(sample(p[2], 256)) + byte(sample(p[1], 256)) + byte(sample(p[0], 256));
  }
  // Run-length 24 bits, blue first as in every Sun raster but RGB's type,
  // with runs and a literal 0x80.
  Picture runs{6, 2, {}};
  std::string runs_bgr;
  for (unsigned y = 0; y < 2; ++y) {
    for (unsigned x = 0; x < 6; ++x) {
      const Rgba c = x < 4 ? Rgba{0x80 / 255.0, y / 1.0, 0.2, 1} : Rgba{x / 8.0, 0.5, 1, 1};
      runs.pixels.push_back(c);
      runs_bgr += byte(sample(c[2], 256)) + byte(sample(c[1], 256)) + byte(sample(c[0], 256));
    }
  }
  // A bit a pixel with a colour map of two: each bit is its entry.
  Picture mapped_bits = bits;
  for (Rgba& p : mapped_bits.pixels) {
    p = p[0] == 0 ? Rgba{1, 0, 0, 1} : Rgba{0, 0, 1, 1};  // black for a bit of 1: red
  }
  const std::string two = byte(0) + byte(255) + byte(0) + byte(0) + byte(255) + byte(0);
  const KindCase cases[] = {
      {"ras-24-bit-run-length.ras", ras(6, 2, 24, 0, "", sun_runs(runs_bgr), 2), runs, ""},
      {"ras-1-bit-with-a-map.ras", ras(8, 2, 1, 1, two, rows), mapped_bits, ""},
      {"ras-24-bit-with-a-map.ras", ras(2, 2, 24, 1, std::string(9, '\x40'), bgr), colour, ""},
      {"ras-1-bit.ras", ras(8, 2, 1, 0, "", rows), bits, ""},
      {"ras-full-map.ras", ras(8, 4, 8, 1, planes[0] + planes[1] + planes[2], indices), m.picture,
       ""},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- SGI ---------------------------------------------------------------------

std::string sgi_header(unsigned width, unsigned height, unsigned channels, unsigned bpc, bool rle) {
  std::string header = be16(474) + byte(rle ? 1 : 0) + byte(bpc) + be16(3) + be16(width) +
                       be16(height) + be16(channels) + be32(0) + be32(bpc == 2 ? 65535 : 255);
  return header + std::string(512 - header.size(), '\0');
}

KindCase sgi16(const std::string& name, unsigned channels) {
  const bool grey = channels <= 2;
  const Picture picture =
      grey ? grey_gradient(7, 5, 65536, channels == 2) : gradient(7, 5, 65536, channels == 4);
  std::string data;
  for (unsigned c = 0; c < channels; ++c) {
    const unsigned s = grey && c == 1 ? 3 : c;
    for (unsigned row = 0; row < 5; ++row) {
      for (unsigned x = 0; x < 7; ++x) data += be16(sample(picture.at(x, 4 - row)[s], 65536));
    }
  }
  return {name, sgi_header(7, 5, channels, 2, false) + data, picture, "", 1.0 / 65535};
}

TEST(SimpleKinds, SixteenBitSgiIsReadAsItsSamples) {
  const KindCase cases[] = {
      sgi16("sgi-16-grey.sgi", 1),
      sgi16("sgi-16-grey-alpha.sgi", 2),
      sgi16("sgi-16-rgb.sgi", 3),
      sgi16("sgi-16-rgba.sgi", 4),
      {"sgi-16-rle.sgi",
       sgi_header(7, 5, 1, 2, true) + std::string(40, '\0') + std::string(70, '\0'),
       {},
       "Could not load INPUT: FreeImage reads no 16-bit run-length SGI"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- PNM ---------------------------------------------------------------------

TEST(SimpleKinds, PnmFreeImageReadsAsAnotherPictureIsRefused) {
  const std::string header_words =
      "Could not load INPUT: FreeImage misreads a PNM header of other than numbers";
  const std::string above =
      "Could not load INPUT: FreeImage misreads PNM samples above their maximum";
  const KindCase cases[] = {
      {"maximum-minus-1.pgm", "P5\n2 2\n-1\n" + std::string("\0\1\1\0", 4), {}, header_words},
      {"negative-width.ppm", "P6\n-2 1\n255\n" + std::string(6, '\x40'), {}, header_words},
      {"sides-by-x.pgm", "P5\n2x2\n255\n" + std::string(4, '\x40'), {}, header_words},
      {"above-the-maximum.pgm", "P5\n2 2\n100\n" + std::string("\0\xC8\1\0", 4), {}, above},
      {"above-the-maximum-16.pgm", "P5\n1 1\n1000\n" + be16(2000), {}, above},
      {"plain-above-the-maximum.ppm", "P3\n1 1\n15\n1 20 3\n", {}, above},
      {"plain-bits-together.pbm",
       "P1\n4 2\n0110\n1001\n",
       {},
       "Could not load INPUT: FreeImage misreads plain PBM bits not set apart by white space"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// A PAM of the picture's samples: grey or RGB, alpha after them where asked,
// of a byte each or, past 255 levels, two.
KindCase pam(const std::string& name, bool grey, bool alpha, unsigned levels,
             const std::string& tuple_type) {
  const Picture picture = grey ? grey_gradient(7, 5, levels, alpha) : gradient(7, 5, levels, alpha);
  const unsigned depth = (grey ? 1U : 3U) + (alpha ? 1U : 0U);
  std::string bytes = "P7\n# written by the test\nWIDTH 7\nHEIGHT 5\nDEPTH " +
                      std::to_string(depth) + "\nMAXVAL " + std::to_string(levels - 1) +
                      "\nTUPLTYPE " + tuple_type + "\nENDHDR\n";
  for (const Rgba& p : picture.pixels) {
    for (unsigned s = 0; s < depth; ++s) {
      const double value = alpha && s == depth - 1 ? p[3] : p[grey ? 0 : s];
      const unsigned v = sample(value, levels);
      bytes += levels > 256 ? be16(v) : byte(v);
    }
  }
  return {name, bytes, picture, ""};
}

TEST(SimpleKinds, PamIsReadAsTheRawPnmOfItsSamplesWithItsAlpha) {
  KindCase cmyk = pam("cmyk.pam", false, true, 256, "CMYK");
  cmyk.refusal = "Could not load INPUT: FreeImage reads no CMYK PAM";
  // Cut in its samples, some of which stand above the maximum: the claim's
  // refusal, with the file's own size.
  KindCase cut = pam("cut.pam", true, false, 2, "BLACKANDWHITE");
  cut.bytes.resize(cut.bytes.size() - 20);
  cut.bytes += std::string(5, '\x6c');
  cut.refusal = "INPUT claims 7 x 5 pixels of 8 bits but holds " +
                std::to_string(cut.bytes.size()) + " bytes";
  const KindCase cases[] = {
      pam("grey-8.pam", true, false, 256, "GRAYSCALE"),
      pam("grey-alpha-8.pam", true, true, 256, "GRAYSCALE_ALPHA"),
      pam("rgb-16.pam", false, false, 65536, "RGB"),
      pam("rgba-8.pam", false, true, 256, "RGB_ALPHA"),
      pam("rgba-16.pam", false, true, 65536, "RGB_ALPHA"),
      cmyk,
      cut,
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- DDS ---------------------------------------------------------------------

std::string dds(unsigned width, unsigned height, const std::string& fourcc, unsigned flags,
                const std::string& data) {
  std::string header = "DDS " + le32(124) + le32(0x1007) + le32(height) + le32(width) + le32(0) +
                       le32(0) + le32(0) + std::string(44, '\0');
  header += le32(32) + le32(flags) + fourcc + std::string(20, '\0');
  header += le32(0x1000) + std::string(16, '\0');
  return header + data;
}

unsigned rgb565(unsigned r, unsigned g, unsigned b) { return (r << 11U) | (g << 5U) | b; }

// 5 and 6 bits widened as FreeImage widens them.
double widened5(unsigned v) { return ((v << 3U) | (v >> 2U)) / 255.0; }
double widened6(unsigned v) { return ((v << 2U) | (v >> 4U)) / 255.0; }

TEST(SimpleKinds, DxtOfAnySideAndFourColourBlocksIsReadWhole) {
  // DXT1 of 7 x 5: 2 x 2 blocks, each of one colour, its index 0.
  const unsigned colours[4][3] = {{31, 0, 0}, {0, 63, 0}, {0, 0, 31}, {31, 63, 31}};
  std::string blocks;
  for (const auto& c : colours) blocks += le16(rgb565(c[0], c[1], c[2])) + le16(0) + le32(0);
  Picture solid{7, 5, {}};
  for (unsigned y = 0; y < 5; ++y) {
    for (unsigned x = 0; x < 7; ++x) {
      const auto& c = colours[(y / 4) * 2 + x / 4];
      solid.pixels.push_back({widened5(c[0]), widened6(c[1]), widened5(c[2]), 1});
    }
  }
  // DXT5 of one block whose first colour is below its second: four colours
  // all the same, the third and fourth between them.
  const unsigned low = rgb565(0, 0, 0);
  const unsigned high = rgb565(30, 60, 30);
  const std::string rows = std::string(2, '\xAA') + std::string(2, '\xFF');  // index 2, then 3
  const std::string dxt5 =
      byte(255) + byte(255) + std::string(6, '\0') + le16(low) + le16(high) + rows;
  Picture between{4, 4, {}};
  for (unsigned y = 0; y < 4; ++y) {
    const double share = y < 2 ? 1.0 / 3 : 2.0 / 3;
    for (unsigned x = 0; x < 4; ++x) {
      between.pixels.push_back(
          {share * widened5(30), share * widened6(60), share * widened5(30), 1});
    }
  }
  const KindCase cases[] = {
      {"dxt1-7x5.dds", dds(7, 5, "DXT1", 4, blocks), solid, ""},
      {"dxt5-four-colours.dds", dds(4, 4, "DXT5", 4, dxt5), between, "", 1.0 / 255 + 1e-6},
      {"luminance.dds",
       dds(2, 2, std::string(4, '\0'), 0x20000, std::string(16, '\x40')),
       {},
       "Could not load INPUT: FreeImage reads no DDS of this pixel format"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- XPM ---------------------------------------------------------------------

TEST(SimpleKinds, XpmNoneIsTransparent) {
  const std::string xpm =
      "/* XPM */\nstatic char *x[] = {\n\"3 2 2 1\",\n\". c None\",\n\"# c #FF0000\",\n"
      "\".#.\",\n\"#.#\"\n};\n";
  const Rgba none{0, 0, 0, 0};
  const Rgba red{1, 0, 0, 1};
  expect_outcome({"none.xpm", xpm, Picture{3, 2, {none, red, none, red, none, red}}, ""});
}

}  // namespace
