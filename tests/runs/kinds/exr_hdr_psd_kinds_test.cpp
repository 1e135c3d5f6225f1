// OpenEXR, Radiance HDR and Photoshop kinds: each channel layout, data
// window, tile and sample type of OpenEXR; each resolution string of
// Radiance; each mode of PSD beside transparency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "kinds.h"

namespace {

// --- OpenEXR --------------------------------------------------------------

constexpr int uint_samples = 0;
constexpr int half_samples = 1;
constexpr int float_samples = 2;

std::string le_float(float value) {
  unsigned long bits = 0;
  std::uint32_t word = 0;
  std::memcpy(&word, &value, sizeof word);
  bits = word;
  return le32(bits);
}

// Values from 0 to 2 as half floats, rounded to the nearest.
std::string le_half(double value) {
  if (value <= 0) return le16(0);
  int exponent = 0;
  const double mantissa = std::frexp(value, &exponent);  // from 0.5 to 1
  auto biased = static_cast<unsigned>(exponent - 1 + 15);
  auto fraction = static_cast<unsigned>(std::lround((2 * mantissa - 1) * 1024));
  if (fraction == 1024) {
    fraction = 0;
    ++biased;
  }
  return le16((biased << 10U) | fraction);
}

struct ExrChannel {
  std::string name;
  int type = float_samples;
  std::function<double(unsigned x, unsigned y)> sample;
  unsigned sampling = 1;
};

std::string attribute(const std::string& name, const std::string& type, const std::string& value) {
  return name + '\0' + type + '\0' + le32(value.size()) + value;
}

std::string box(int x0, int y0, int x1, int y1) {
  return le32(static_cast<std::uint32_t>(x0)) + le32(static_cast<std::uint32_t>(y0)) +
         le32(static_cast<std::uint32_t>(x1)) + le32(static_cast<std::uint32_t>(y1));
}

std::string samples_of(const ExrChannel& channel, unsigned x, unsigned y) {
  const double value = channel.sample(x, y);
  if (channel.type == half_samples) return le_half(value);
  if (channel.type == uint_samples) return le32(static_cast<unsigned long>(std::lround(value)));
  return le_float(static_cast<float>(value));
}

// Rows `first` to `last` of the pixels from `left` to `right`, each row's
// channels in turn, as a block holds them.
std::string exr_rows(const std::vector<ExrChannel>& channels, unsigned left, unsigned right,
                     unsigned first, unsigned last) {
  std::string data;
  for (unsigned y = first; y <= last; ++y) {
    for (const ExrChannel& channel : channels) {
      if (y % channel.sampling != 0) continue;
      for (unsigned x = left; x <= right; x += channel.sampling) {
        data += samples_of(channel, x / channel.sampling, y / channel.sampling);
      }
    }
  }
  return data;
}

// An uncompressed OpenEXR of `width` x `height` whose data window starts at
// `x0`, `y0`: scan lines one a block, or tiles of `tile` pixels square.
std::string exr(std::vector<ExrChannel> channels, unsigned width, unsigned height, int x0 = 0,
                int y0 = 0, unsigned tile = 0) {
  std::sort(channels.begin(), channels.end(),
            [](const ExrChannel& a, const ExrChannel& b) { return a.name < b.name; });
  std::string list;
  for (const ExrChannel& channel : channels) {
    list += channel.name + '\0' + le32(static_cast<std::uint32_t>(channel.type)) +
            std::string(4, '\0') + le32(channel.sampling) + le32(channel.sampling);
  }
  list += '\0';
  const int x1 = x0 + static_cast<int>(width) - 1;
  const int y1 = y0 + static_cast<int>(height) - 1;
  std::string header = attribute("channels", "chlist", list) +
                       attribute("compression", "compression", std::string(1, '\0')) +
                       attribute("dataWindow", "box2i", box(x0, y0, x1, y1)) +
                       attribute("displayWindow", "box2i", box(x0, y0, x1, y1)) +
                       attribute("lineOrder", "lineOrder", std::string(1, '\0')) +
                       attribute("pixelAspectRatio", "float", le_float(1)) +
                       attribute("screenWindowCenter", "v2f", le_float(0) + le_float(0)) +
                       attribute("screenWindowWidth", "float", le_float(1));
  if (tile > 0) {
    header += attribute("tiles", "tiledesc", le32(tile) + le32(tile) + std::string(1, '\0'));
  }
  header += '\0';
  std::vector<std::string> blocks;
  if (tile == 0) {
    for (unsigned y = 0; y < height; ++y) {
      const std::string data = exr_rows(channels, 0, width - 1, y, y);
      blocks.push_back(le32(static_cast<std::uint32_t>(y0 + static_cast<int>(y))) +
                       le32(data.size()) + data);
    }
  } else {
    for (unsigned ty = 0; ty * tile < height; ++ty) {
      for (unsigned tx = 0; tx * tile < width; ++tx) {
        const std::string data = exr_rows(channels, tx * tile, std::min(width, (tx + 1) * tile) - 1,
                                          ty * tile, std::min(height, (ty + 1) * tile) - 1);
        blocks.push_back(le32(tx) + le32(ty) + le32(0) + le32(0) + le32(data.size()) + data);
      }
    }
  }
  std::size_t at = 8 + header.size() + 8 * blocks.size();
  std::string table;
  std::string body;
  for (const std::string& block : blocks) {
    table += le32(at + body.size()) + le32(0);
    body += block;
  }
  return std::string("\x76\x2f\x31\x01", 4) + le32(tile > 0 ? 0x202 : 2) + header + table + body;
}

using Band = double (*)(const Rgba&);
double red(const Rgba& p) { return p[0]; }
double green(const Rgba& p) { return p[1]; }
double blue(const Rgba& p) { return p[2]; }
double alpha(const Rgba& p) { return p[3]; }

ExrChannel band(const std::string& name, const Picture& picture, Band of,
                int type = float_samples) {
  return {name, type, [picture, of](unsigned x, unsigned y) { return of(picture.at(x, y)); }};
}

std::vector<ExrChannel> rgb_channels(const Picture& picture, int type = float_samples) {
  return {band("R", picture, red, type), band("G", picture, green, type),
          band("B", picture, blue, type)};
}

KindCase exr_kind(const std::string& name, const std::string& bytes, const Picture& picture) {
  return {name, bytes, picture, ""};
}

KindCase exr_refused(const std::string& name, const std::string& bytes, const std::string& words) {
  return {name, bytes, {}, "Could not load INPUT: " + words};
}

TEST(ExrKinds, EveryChannelLayoutAndWindowRotatesToItsOwnSamplesOrIsRefusedWithWords) {
  const Picture rgb = gradient(7, 5);
  const Picture rgba = gradient(7, 5, 256, true);
  const Picture grey = grey_gradient(7, 5);
  // Of more scan lines, a block each, than a handful of patches would move.
  const Picture tall = gradient(3, 300);
  std::vector<ExrChannel> with_alpha = rgb_channels(rgba);
  with_alpha.push_back(band("A", rgba, alpha));
  std::vector<ExrChannel> half_alpha = rgb_channels(rgba, half_samples);
  half_alpha.push_back(band("A", rgba, alpha, half_samples));
  Picture green_alone = rgb;
  for (Rgba& p : green_alone.pixels) p = {0, p[1], 0, 1};
  const Picture tinted = [] {
    Picture picture = grey_gradient(8, 6);
    for (Rgba& p : picture.pixels) p = {p[0] * 0.9, p[0] * 0.6, p[0] * 0.3, 1};
    return picture;
  }();
  // Luminance and chroma of one hue, its chroma sampled 2 x 2.
  const auto luminance = [&](unsigned x, unsigned y) {
    const Rgba& p = tinted.at(x, y);
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
  };
  const double y_of_hue = 0.2126 * 0.9 + 0.7152 * 0.6 + 0.0722 * 0.3;
  const std::vector<ExrChannel> luminance_chroma = {
      {"Y", half_samples, luminance},
      {"RY", half_samples, [&](unsigned, unsigned) { return (0.9 - y_of_hue) / y_of_hue; }, 2},
      {"BY", half_samples, [&](unsigned, unsigned) { return (0.3 - y_of_hue) / y_of_hue; }, 2}};
  std::vector<ExrChannel> luminance_chroma_alpha = luminance_chroma;
  luminance_chroma_alpha.push_back({"A", half_samples, [](unsigned, unsigned) { return 1.0; }});
  const std::vector<ExrChannel> mixed = {band("R", rgb, red, half_samples), band("G", rgb, green),
                                         band("B", rgb, blue, half_samples)};
  const KindCase cases[] = {
      exr_kind("rgb-half.exr", exr(rgb_channels(rgb, half_samples), 7, 5), rgb),
      exr_kind("rgba-float.exr", exr(with_alpha, 7, 5), rgba),
      exr_kind("y-float.exr", exr({band("Y", grey, red)}, 7, 5), grey),
      // FreeImage works out the offset of a window above row 0 in 32 bits.
      exr_kind("rgb-window-2-3.exr", exr(rgb_channels(rgb), 7, 5, -2, -3), rgb),
      exr_kind("y-window+3-9.exr", exr({band("Y", grey, red)}, 7, 5, 3, -9), grey),
      exr_kind("rgba-tiled-window-4-2.exr", exr(with_alpha, 7, 5, -4, -2, 4), rgba),
      exr_kind("rgb-tall-window-0-7.exr", exr(rgb_channels(tall), 3, 300, 0, -7), tall),
      exr_kind("rgb-window+5+4.exr", exr(rgb_channels(rgb), 7, 5, 5, 4), rgb),
      // Its header-only read holds a tile's buffers, here 128 MiB.
      exr_kind("rgba-half-tile-4096.exr", exr(half_alpha, 7, 5, 0, 0, 4096), rgba),
      exr_kind("g-alone.exr", exr({band("G", rgb, green)}, 7, 5), green_alone),
      exr_refused("z-alone.exr", exr({band("Z", grey, red)}, 7, 5),
                  "FreeImage reads a lone OpenEXR channel but Y, R, G or B as black"),
      exr_refused("g-and-r.exr", exr({band("G", rgb, green), band("R", rgb, red)}, 7, 5),
                  "FreeImage reads two OpenEXR channels without Y as black"),
      exr_refused("y-and-a.exr", exr({band("Y", grey, red), band("A", rgba, alpha)}, 7, 5),
                  "FreeImage drops the alpha beside OpenEXR grey"),
      exr_refused("luminance-chroma.exr", exr(luminance_chroma, 8, 6),
                  "FreeImage leaves the last row of OpenEXR luminance and chroma black"),
      exr_refused("luminance-chroma-alpha.exr", exr(luminance_chroma_alpha, 8, 6),
                  "FreeImage takes OpenEXR luminance and chroma alone, without alpha"),
      exr_refused("rgb-mixed.exr", exr(mixed, 7, 5),
                  "FreeImage takes half and float channels together only beside RGB"),
      exr_refused("rgb-uint.exr", exr(rgb_channels(rgb, uint_samples), 7, 5),
                  "FreeImage takes no OpenEXR of unsigned integer samples"),
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- Radiance HDR ---------------------------------------------------------

// The picture's samples as RGBE of one exponent, each a 256th: what the
// file holds exactly.
struct Rgbe {
  Picture picture;
  std::vector<std::array<unsigned char, 4>> pixels;
};

Rgbe rgbe_of(const Picture& source) {
  Rgbe rgbe{source, {}};
  for (Rgba& p : rgbe.picture.pixels) {
    std::array<unsigned char, 4> coded{};
    for (std::size_t i = 0; i < 3; ++i) {
      coded[i] = static_cast<unsigned char>(std::lround(p[i] * 255));
      p[i] = coded[i] / 256.0;
    }
    coded[3] = 128;
    rgbe.pixels.push_back(coded);
  }
  return rgbe;
}

// One scan line run-length coded: each channel in runs of literals.
std::string rle_scan(const std::vector<std::array<unsigned char, 4>>& scan) {
  std::string data = {2, 2, static_cast<char>(scan.size() >> 8U), static_cast<char>(scan.size())};
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t at = 0; at < scan.size(); at += 128) {
      const std::size_t count = std::min<std::size_t>(128, scan.size() - at);
      data += static_cast<char>(count);
      for (std::size_t i = 0; i < count; ++i) data += static_cast<char>(scan[at + i][c]);
    }
  }
  return data;
}

// A Radiance picture whose scan lines run as `resolution` says ("+Y -X"
// and so on): rows or columns, each way.
std::string hdr(const Rgbe& rgbe, const std::string& resolution, bool rle = false,
                const std::string& format = "FORMAT=32-bit_rle_rgbe\n") {
  const unsigned width = rgbe.picture.width;
  const unsigned height = rgbe.picture.height;
  const bool rows = resolution[1] == 'Y';
  const bool down = resolution[rows ? 0 : 3] == '-';
  const bool right = resolution[rows ? 3 : 0] == '+';
  const unsigned scans = rows ? height : width;
  const unsigned length = rows ? width : height;
  std::string body;
  for (unsigned s = 0; s < scans; ++s) {
    std::vector<std::array<unsigned char, 4>> scan;
    for (unsigned i = 0; i < length; ++i) {
      const unsigned x = rows ? (right ? i : width - 1 - i) : (right ? s : width - 1 - s);
      const unsigned y = rows ? (down ? s : height - 1 - s) : (down ? i : height - 1 - i);
      scan.push_back(rgbe.pixels[static_cast<std::size_t>(y) * width + x]);
    }
    if (rle) {
      body += rle_scan(scan);
    } else {
      for (const auto& p : scan) body.append(reinterpret_cast<const char*>(p.data()), 4);
    }
  }
  const std::string counts = rows ? std::string(1, resolution[0]) + "Y " + std::to_string(height) +
                                        " " + resolution[3] + "X " + std::to_string(width)
                                  : std::string(1, resolution[0]) + "X " + std::to_string(width) +
                                        " " + resolution[3] + "Y " + std::to_string(height);
  return "#?RADIANCE\n" + format + "\n" + counts + "\n" + body;
}

TEST(HdrKinds, EveryResolutionStringRotatesToThePictureItDescribes) {
  const Rgbe small = rgbe_of(gradient(7, 5));
  const Rgbe wide = rgbe_of(gradient(9, 10));
  std::vector<KindCase> cases;
  for (const char* resolution :
       {"-Y +X", "-Y -X", "+Y +X", "+Y -X", "+X +Y", "+X -Y", "-X +Y", "-X -Y"}) {
    const std::string form = std::string(resolution).replace(2, 1, "");
    cases.push_back({"flat" + form + ".hdr", hdr(small, resolution), small.picture, ""});
    cases.push_back({"rle" + form + ".hdr", hdr(wide, resolution, true), wide.picture, ""});
  }
  cases.push_back({"no-format.hdr", hdr(small, "-Y +X", false, ""), small.picture, ""});
  // A header past the first block read of it.
  std::string comments;
  for (int line = 0; line < 40; ++line) comments += "# " + std::string(200, 'c') + "\n";
  cases.push_back({"long-header.hdr",
                   hdr(small, "+Y -X", false, comments + "FORMAT=32-bit_rle_rgbe\n"), small.picture,
                   ""});
  cases.push_back({"xyze.hdr",
                   hdr(small, "-Y +X", false, "FORMAT=32-bit_rle_xyze\n"),
                   {},
                   "Could not load INPUT: FreeImage reads no Radiance pictures but RGBE"});
  for (const KindCase& kind : cases) expect_outcome(kind);
}

// --- Photoshop --------------------------------------------------------------

// A layer record of no channels, behind a count of layers that is negative
// where the merged image's first extra channel is its transparency.
std::string layers(bool transparency) {
  const std::string record = std::string(16, '\0') + be16(0) + "8BIMnorm" + std::string(1, '\xff') +
                             std::string(3, '\0') + be32(12) + be32(0) + be32(0) +
                             std::string(4, '\0');
  const std::string info = be16(transparency ? 0xFFFF : 1) + record;
  return be32(4 + info.size() + 4) + be32(info.size()) + info + be32(0);
}

// An uncompressed PSD of `mode` whose planes are `planes` in turn, 8 bits.
std::string psd(unsigned mode, unsigned width, unsigned height,
                const std::vector<std::function<double(unsigned, unsigned)>>& planes,
                const std::string& colours = "", const std::string& resources = "",
                const std::string& layer_section = std::string(4, '\0')) {
  std::string bytes = std::string("8BPS") + be16(1) + std::string(6, '\0') +
                      be16(static_cast<unsigned>(planes.size())) + be32(height) + be32(width) +
                      be16(8) + be16(mode);
  bytes += be32(colours.size()) + colours + be32(resources.size()) + resources + layer_section;
  bytes += be16(0);
  for (const auto& plane : planes) {
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        bytes += static_cast<char>(std::lround(plane(x, y) * 255));
      }
    }
  }
  return bytes;
}

TEST(PsdKinds, TransparencyFreeImageDropsIsRefusedAndAColourTableWithoutItsCountIsRead) {
  const Picture grey = grey_gradient(7, 5);
  const Picture rgba = gradient(7, 5, 256, true);
  const auto grey_plane = [&](unsigned x, unsigned y) { return grey.at(x, y)[0]; };
  const auto alpha_plane = [&](unsigned x, unsigned y) { return rgba.at(x, y)[3]; };
  const auto ink = [&](std::size_t i) {
    return [&, i](unsigned x, unsigned y) { return 1 - rgba.at(x, y)[i]; };
  };
  // A colour table of the gradient's first 16 colours, planes of red, green, blue.
  std::string table(768, '\0');
  Picture indexed = gradient(7, 5);
  for (unsigned i = 0; i < 16; ++i) {
    const Rgba& p = indexed.pixels[i];
    for (unsigned c = 0; c < 3; ++c) {
      table[c * 256 + i] = static_cast<char>(std::lround(p[c] * 255));
    }
  }
  for (std::size_t i = 0; i < indexed.pixels.size(); ++i)
    indexed.pixels[i] = indexed.pixels[i % 16];
  const auto index = [](unsigned x, unsigned y) { return ((y * 7 + x) % 16) / 255.0; };
  const std::string count = std::string("8BIM") + be16(1046) + be16(0) + be32(2) + be16(16);
  const KindCase cases[] = {
      // An extra channel the layers do not call transparency is none.
      {"grey-extra.psd", psd(1, 7, 5, {grey_plane, alpha_plane}), grey, ""},
      {"indexed-counted.psd", psd(2, 7, 5, {index}, table, count), indexed, ""},
      {"indexed.psd", psd(2, 7, 5, {index}, table), indexed, ""},
      {"grey-transparent.psd",
       psd(1, 7, 5, {grey_plane, alpha_plane}, "", "", layers(true)),
       {},
       "Could not load INPUT: FreeImage drops the transparency of one-channel PSD"},
      {"cmyk-transparent.psd",
       psd(4, 7, 5, {ink(0), ink(1), ink(2), [](unsigned, unsigned) { return 1.0; }, alpha_plane},
           "", "", layers(true)),
       {},
       "Could not load INPUT: FreeImage drops the transparency of CMYK PSD"},
      {"multichannel-4.psd",
       psd(7, 7, 5, {ink(0), ink(1), ink(2), grey_plane}),
       {},
       "Could not load INPUT: FreeImage misreads the fourth channel of multichannel PSD"},
  };
  for (const KindCase& kind : cases) expect_outcome(kind);
}

}  // namespace
