// TIFF kinds: the depths, layouts and colour kinds FreeImage misreads or
// declines, each read as the file means it or refused in words, and the
// claims whose decoding would take far more than the file could hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kinds.h"

namespace {

constexpr unsigned short_type = 3;
constexpr unsigned long_type = 4;
constexpr unsigned rational_type = 5;

struct Entry {
  unsigned tag;
  unsigned type;
  std::vector<unsigned long> values;
};

// A little-endian TIFF of one directory: `entries` in any order, the
// strips' or tiles' offsets and counts added for `pieces` (tiles where the
// entries hold a TileWidth), and a resolution.
std::string tiff_file(std::vector<Entry> entries, const std::vector<std::string>& pieces) {
  bool tiled = false;
  for (const Entry& entry : entries) tiled = tiled || entry.tag == 322;
  std::string out = "II*" + std::string(1, '\0') + le32(0);
  std::vector<unsigned long> offsets;
  std::vector<unsigned long> counts;
  for (const std::string& piece : pieces) {
    offsets.push_back(out.size());
    counts.push_back(piece.size());
    out += piece;
    if (out.size() % 2 != 0) out += '\0';
  }
  entries.push_back({tiled ? 324U : 273U, long_type, offsets});
  entries.push_back({tiled ? 325U : 279U, long_type, counts});
  entries.push_back({282, rational_type, {72, 1}});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  std::vector<std::string> fields;
  for (const Entry& entry : entries) {
    std::string data;
    for (unsigned long value : entry.values)
      data += entry.type == short_type ? le16(static_cast<unsigned>(value)) : le32(value);
    const unsigned long count =
        entry.type == rational_type ? entry.values.size() / 2 : entry.values.size();
    std::string field = le16(entry.tag) + le16(entry.type) + le32(count);
    if (data.size() <= 4) {
      field += data + std::string(4 - data.size(), '\0');
    } else {
      field += le32(out.size());
      out += data;
      if (out.size() % 2 != 0) out += '\0';
    }
    fields.push_back(field);
  }
  out.replace(4, 4, le32(out.size()));
  out += le16(static_cast<unsigned>(fields.size()));
  for (const std::string& field : fields) out += field;
  return out + le32(0);
}

unsigned level(double value, unsigned bits) {
  return static_cast<unsigned>(std::lround(value * static_cast<double>((1UL << bits) - 1)));
}

// Samples packed `bits` to a sample, the first in the highest bits, a row
// padded to a byte; 16-bit samples little-endian.
std::string packed(const std::vector<unsigned>& samples, unsigned bits) {
  std::string out;
  if (bits == 16) {
    for (unsigned s : samples) out += le16(s);
    return out;
  }
  if (bits == 32) {
    for (unsigned s : samples) out += le32(s);
    return out;
  }
  unsigned long held = 0;
  unsigned count = 0;
  for (unsigned s : samples) {
    held = (held << bits) | s;
    count += bits;
    while (count >= 8) {
      count -= 8;
      out += static_cast<char>((held >> count) & 0xFFU);
    }
  }
  if (count > 0) out += static_cast<char>((held << (8 - count)) & 0xFFU);
  return out;
}

// The samples of pixel (x, y) as stored.
using Samples = std::function<std::vector<unsigned>(unsigned x, unsigned y)>;

// Each row's samples, or each plane's rows one after the other.
std::string strip_of(unsigned width, unsigned height, unsigned bits, const Samples& samples,
                     int plane = -1) {
  std::string out;
  for (unsigned y = 0; y < height; ++y) {
    std::vector<unsigned> row;
    for (unsigned x = 0; x < width; ++x) {
      const std::vector<unsigned> pixel = samples(x, y);
      if (plane < 0) {
        row.insert(row.end(), pixel.begin(), pixel.end());
      } else {
        row.push_back(pixel[static_cast<std::size_t>(plane)]);
      }
    }
    out += packed(row, bits);
  }
  return out;
}

// 16 x 16 tiles of each plane in turn (or of whole pixels), the image's
// edge padded with zeros.
std::vector<std::string> tiles_of(unsigned width, unsigned height, unsigned bits, unsigned count,
                                  const Samples& samples, bool planes) {
  std::vector<std::string> tiles;
  for (int plane = planes ? 0 : -1; plane < (planes ? static_cast<int>(count) : 0); ++plane) {
    for (unsigned ty = 0; ty < height; ty += 16) {
      for (unsigned tx = 0; tx < width; tx += 16) {
        const Samples in_tile = [&](unsigned x, unsigned y) {
          if (tx + x >= width || ty + y >= height) return std::vector<unsigned>(count, 0);
          return samples(tx + x, ty + y);
        };
        tiles.push_back(strip_of(16, 16, bits, in_tile, plane));
      }
    }
  }
  return tiles;
}

std::vector<Entry> layout(unsigned width, unsigned height, unsigned bits, unsigned count,
                          unsigned photometric) {
  return {{256, long_type, {width}},
          {257, long_type, {height}},
          {258, short_type, std::vector<unsigned long>(count, bits)},
          {259, short_type, {1}},
          {262, short_type, {photometric}},
          {277, short_type, {count}},
          {278, long_type, {height}}};
}

KindCase grey_tiff(const std::string& name, unsigned bits, bool min_is_white) {
  const unsigned width = 7;
  const unsigned height = 5;
  const Picture picture = grey_gradient(width, height, 1U << bits);
  const unsigned most = (1U << bits) - 1;
  const Samples samples = [&](unsigned x, unsigned y) {
    const unsigned v = level(picture.at(x, y)[0], bits);
    return std::vector<unsigned>{min_is_white ? most - v : v};
  };
  return {name,
          tiff_file(layout(width, height, bits, 1, min_is_white ? 0 : 1),
                    {strip_of(width, height, bits, samples)}),
          picture, ""};
}

// (most - c)(most - k) / most, rounded down as FreeImage rounds it.
unsigned rounded_down_product(unsigned most, unsigned c, unsigned k) {
  return (most - c) * (most - k) / most;
}

// CMYK of `bits` with straight alpha beside it, whose picture is the colour
// FreeImage gives CMYK: R = (1 - C)(1 - K), rounded down, and so on.
KindCase cmyk_alpha_tiff(const std::string& name, unsigned bits, bool planar) {
  const unsigned width = 33;
  const unsigned height = 17;
  const unsigned most = (1U << bits) - 1;
  const Picture source = gradient(width, height, 1U << std::min(bits, 8U), true);
  Picture picture = source;
  const Samples samples = [&](unsigned x, unsigned y) {
    const Rgba& p = source.at(x, y);
    const unsigned k = level(0.5 * p[1], bits);
    return std::vector<unsigned>{level(p[0], bits), level(1 - p[1], bits), level(p[2], bits), k,
                                 level(p[3], bits)};
  };
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const std::vector<unsigned> s = samples(x, y);
      Rgba& p = picture.at(x, y);
      for (unsigned i = 0; i < 3; ++i) {
        p[i] = static_cast<double>(rounded_down_product(most, s[i], s[3])) / most;
      }
    }
  }
  std::vector<Entry> entries = layout(width, height, bits, 5, 5);
  entries.push_back({338, short_type, {2}});
  std::vector<std::string> pieces;
  if (planar) {
    entries.push_back({284, short_type, {2}});
    for (int plane = 0; plane < 5; ++plane) {
      pieces.push_back(strip_of(width, height, bits, samples, plane));
    }
  } else {
    pieces.push_back(strip_of(width, height, bits, samples));
  }
  return {name, tiff_file(entries, pieces), picture, ""};
}

// Tiled CMYK, without alpha, as FreeImage turns CMYK in strips into RGB.
KindCase tiled_cmyk_tiff(const std::string& name, unsigned bits) {
  const unsigned width = 33;
  const unsigned height = 17;
  const unsigned most = (1U << bits) - 1;
  const Picture source = gradient(width, height, 1U << std::min(bits, 8U));
  Picture picture = source;
  const Samples samples = [&](unsigned x, unsigned y) {
    const Rgba& p = source.at(x, y);
    return std::vector<unsigned>{level(1 - p[0], bits), level(p[1], bits), level(p[2], bits),
                                 level(0.25 * p[0], bits)};
  };
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const std::vector<unsigned> s = samples(x, y);
      for (unsigned i = 0; i < 3; ++i) {
        picture.at(x, y)[i] = static_cast<double>(rounded_down_product(most, s[i], s[3])) / most;
      }
    }
  }
  std::vector<Entry> entries = layout(width, height, bits, 4, 5);
  entries.erase(entries.end() - 1);  // no RowsPerStrip
  entries.push_back({322, long_type, {16}});
  entries.push_back({323, long_type, {16}});
  return {name, tiff_file(entries, tiles_of(width, height, bits, 4, samples, false)), picture, ""};
}

KindCase tiled_planes_tiff(const std::string& name, unsigned bits, bool alpha) {
  const unsigned width = 33;
  const unsigned height = 17;
  const unsigned count = alpha ? 4 : 3;
  const Picture picture = gradient(width, height, 1U << std::min(bits, 8U), alpha);
  const Samples samples = [&](unsigned x, unsigned y) {
    std::vector<unsigned> s;
    for (unsigned i = 0; i < count; ++i) s.push_back(level(picture.at(x, y)[i], bits));
    return s;
  };
  std::vector<Entry> entries = layout(width, height, bits, count, 2);
  entries.erase(entries.end() - 1);
  entries.push_back({284, short_type, {2}});
  entries.push_back({322, long_type, {16}});
  entries.push_back({323, long_type, {16}});
  if (alpha) entries.push_back({338, short_type, {2}});
  return {name, tiff_file(entries, tiles_of(width, height, bits, count, samples, true)), picture,
          ""};
}

// 8-bit CIE L*a*b* of colours whose sRGB is known: white, black, sRGB's
// mid grey, red, green and blue.
KindCase lab_tiff(const std::string& name) {
  struct Known {
    double l, a, b;
    Rgba rgb;
  };
  const Known colours[] = {{100, 0, 0, {1, 1, 1, 1}},
                           {0, 0, 0, {0, 0, 0, 1}},
                           {53.585, 0, 0, {128 / 255.0, 128 / 255.0, 128 / 255.0, 1}},
                           {53.24, 80.09, 67.20, {1, 0, 0, 1}},
                           {87.73, -86.18, 83.18, {0, 1, 0, 1}},
                           {32.30, 79.19, -107.86, {0, 0, 1, 1}}};
  Picture picture{3, 2, {}};
  std::vector<unsigned> stored;
  for (const Known& c : colours) {
    picture.pixels.push_back(c.rgb);
    stored.push_back(static_cast<unsigned>(std::lround(c.l * 255 / 100)));
    stored.push_back(static_cast<unsigned>(std::lround(c.a)) & 0xFFU);
    stored.push_back(static_cast<unsigned>(std::lround(c.b)) & 0xFFU);
  }
  KindCase kind{name, tiff_file(layout(3, 2, 8, 3, 8), {packed(stored, 8)}), picture, ""};
  // The samples' own rounding, a level of L* and of a* and b*, moves pure
  // green most, by 7 levels of red; libtiff's conversion took white for
  // (255, 252, 222).
  kind.tolerance = 8.0 / 255;
  return kind;
}

// A palette of `bits` whose colours differ in each sample: red up, green
// down, blue in steps of 7; the picture's colours as FreeImage keeps them, 8
// bits a sample below 16.
KindCase palette_tiff(const std::string& name, unsigned bits) {
  const unsigned width = 7;
  const unsigned height = 5;
  const unsigned count = 1U << std::clamp(bits, 1U, 16U);
  const auto colour = [count](unsigned index, unsigned channel) -> unsigned long {
    const unsigned steps[3] = {index, count - 1 - index, (index * 7) % count};
    return steps[channel] * 65535UL / (count - 1);
  };
  std::vector<unsigned long> map;
  for (unsigned channel = 0; channel < 3; ++channel) {
    for (unsigned i = 0; i < count; ++i) map.push_back(colour(i, channel));
  }
  const Picture grey = grey_gradient(width, height, count);
  Picture picture = grey;
  for (Rgba& p : picture.pixels) {
    const unsigned index = level(p[0], bits);
    for (unsigned channel = 0; channel < 3; ++channel) {
      const unsigned long value = colour(index, channel);
      p[channel] =
          bits < 16 ? static_cast<double>(value >> 8U) / 255 : static_cast<double>(value) / 65535;
    }
  }
  std::vector<Entry> entries = layout(width, height, bits, 1, 3);
  entries.push_back({320, short_type, map});
  const Samples samples = [&](unsigned x, unsigned y) {
    return std::vector<unsigned>{level(grey.at(x, y)[0], bits)};
  };
  return {name, tiff_file(entries, {strip_of(width, height, bits, samples)}), picture, ""};
}

// 8-bit grey or palette with no SamplesPerPixel tag, which means one.
KindCase no_samples_tag_tiff(const std::string& name, bool palette) {
  const unsigned width = 7;
  const unsigned height = 5;
  const Picture picture = grey_gradient(width, height);
  std::vector<Entry> entries = layout(width, height, 8, 1, palette ? 3 : 1);
  entries.erase(entries.begin() + 5);
  if (palette) {
    std::vector<unsigned long> map;
    for (unsigned channel = 0; channel < 3; ++channel) {
      for (unsigned i = 0; i < 256; ++i) map.push_back(i * 257UL);
    }
    entries.push_back({320, short_type, map});
  }
  const Samples samples = [&](unsigned x, unsigned y) {
    return std::vector<unsigned>{level(picture.at(x, y)[0], 8)};
  };
  return {name, tiff_file(entries, {strip_of(width, height, 8, samples)}), picture, ""};
}

KindCase refused(const std::string& name, std::vector<Entry> entries, const std::string& data,
                 const std::string& words) {
  return {name, tiff_file(std::move(entries), {data}), {}, "Could not load INPUT: " + words};
}

TEST(TiffKinds, DepthsFreeImageDeclinesAreReadAsMeant) {
  const KindCase cases[] = {
      grey_tiff("grey-2-7x5.tif", 2, false),
      grey_tiff("grey-miniswhite-2-7x5.tif", 2, true),
      grey_tiff("grey-6-7x5.tif", 6, false),
      grey_tiff("grey-12-7x5.tif", 12, false),
      grey_tiff("grey-miniswhite-12-7x5.tif", 12, true),
      palette_tiff("palette-2-7x5.tif", 2),
      palette_tiff("palette-16-7x5.tif", 16),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// FreeImage is shown another form of these, whose claim is not the file's:
// a refusal of the claim names the file's own.
TEST(TiffKinds, AClaimBeyondTheFileIsTheFilesOwnWhereAnotherFormIsShown) {
  KindCase tall = refused("grey-2-7x5000.tif", layout(7, 5000, 2, 1, 1), std::string(8, '\0'), "");
  tall.refusal = "INPUT claims 7 x 5000 pixels of 2 bits but holds " +
                 std::to_string(tall.bytes.size()) + " bytes";
  expect_outcome(tall);
}

TEST(TiffKinds, CmykWithAlphaTiledCmykAndTiledPlanesAreReadAsMeant) {
  const KindCase cases[] = {
      cmyk_alpha_tiff("cmyka-8-33x17.tif", 8, false),
      cmyk_alpha_tiff("cmyka-16-planar-33x17.tif", 16, true),
      tiled_cmyk_tiff("cmyk-8-tiled-33x17.tif", 8),
      tiled_cmyk_tiff("cmyk-16-tiled-33x17.tif", 16),
      tiled_planes_tiff("rgb-8-tiled-planar-33x17.tif", 8, false),
      tiled_planes_tiff("rgba-16-tiled-planar-33x17.tif", 16, true),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

TEST(TiffKinds, LabIsTurnedIntoSrgbWithWhiteWhite) { expect_outcome(lab_tiff("lab-8-3x2.tif")); }

// FreeImage reads past its strip and makes up an alpha for each level where
// the tag is missing: shown in one strip's RowsPerStrip place, or refused.
TEST(TiffKinds, EightBitsWithNoSamplesPerPixelTagStayOpaque) {
  expect_outcome(no_samples_tag_tiff("grey-8-no-samples-tag-7x5.tif", false));
  expect_outcome(no_samples_tag_tiff("palette-8-no-samples-tag-7x5.tif", true));
  KindCase strips = no_samples_tag_tiff("grey-8-no-samples-tag-strips-7x5.tif", false);
  std::vector<Entry> entries = layout(7, 5, 8, 1, 1);
  entries.erase(entries.begin() + 5);
  entries.back().values = {2};
  const std::string rows = strips.bytes.substr(8, 35);
  strips.bytes = tiff_file(entries, {rows.substr(0, 14), rows.substr(14, 14), rows.substr(28)});
  strips.refusal =
      "Could not load INPUT: FreeImage misreads 8-bit grey with no SamplesPerPixel tag";
  expect_outcome(strips);
}

TEST(TiffKinds, KindsFreeImageDeclinesAreRefusedInWords) {
  std::vector<Entry> associated = layout(7, 5, 8, 5, 5);
  associated.push_back({338, short_type, {1}});
  std::vector<Entry> planes = layout(7, 5, 8, 4, 2);
  planes.erase(planes.end() - 1);
  planes.push_back({284, short_type, {2}});
  planes.push_back({322, long_type, {16}});
  planes.push_back({323, long_type, {16}});
  planes.push_back({338, short_type, {1}});
  const KindCase cases[] = {
      refused("rgb-32-7x5.tif", layout(7, 5, 32, 3, 2), std::string(420, '\0'),
              "FreeImage reads no 32-bit integer colour samples"),
      refused("rgb-2-7x5.tif", layout(7, 5, 2, 3, 2), std::string(15, '\0'),
              "FreeImage reads no 2-bit RGB"),
      refused("cmyk-assocalpha-8-7x5.tif", associated, std::string(175, '\0'),
              "FreeImage reads no 8-bit CMYK with 1 extra sample"),
      refused("rgba-assocalpha-8-tiled-planar-7x5.tif", planes, std::string(1024, '\0'),
              "FreeImage reads no tiled TIFF of separate planes"),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// A 1-bit fax TIFF of a few hundred bytes claiming 1073741824 x 32 pixels:
// rows coded against the row above are too wide for libtiff's run counts,
// and rows coded alone as runs hold a bit at least for every 278 pixels.
TEST(TiffKinds, AFaxClaimFarBeyondItsBytesIsRefusedBeforeDecoding) {
  const auto fax = [](unsigned compression) {
    std::vector<Entry> entries = layout(1UL << 30, 32, 1, 1, 0);
    entries[3].values = {compression};
    return entries;
  };
  const std::string data("\x00\x10\x01\x00\x00\x00\x00\x00", 8);
  expect_outcome(refused("fax-g4-1073741824x32.tif", fax(4), data,
                         "libtiff decodes no fax rows of 1073741824 pixels"));
  KindCase runs = refused("fax-runs-1073741824x32.tif", fax(2), data, "");
  runs.refusal = "INPUT claims 1073741824 x 32 pixels of 1 bits but holds " +
                 std::to_string(runs.bytes.size()) + " bytes";
  expect_outcome(runs);
}

}  // namespace
