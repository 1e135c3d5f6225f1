// The kinds tables: for each format family, a table of kinds of file the
// test writes itself from a small picture, each row's outcome either that
// picture turned as `90 1` turns it, read back from rotated.tif, or the line
// a refusal ends with. The picture a file holds is known because the test
// wrote its bytes, so no other decoder is needed.
#ifndef TURNPIX_TESTS_KINDS_KINDS_H
#define TURNPIX_TESTS_KINDS_KINDS_H

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "run_turnpix.h"

using Rgba = std::array<double, 4>;  // red, green, blue, alpha, from 0 to 1

// Rows from the top, pixels from the left.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<Rgba> pixels;
  Rgba& at(unsigned x, unsigned y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const Rgba& at(unsigned x, unsigned y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

// A picture in which every pixel differs from its neighbours in each sample:
// red across, green down, blue against both; `alpha` varies it too, from
// fully transparent to opaque. `levels` samples (256 for 8 bits) are used,
// so that a file of that depth holds the picture exactly.
Picture gradient(unsigned width, unsigned height, unsigned levels = 256, bool alpha = false);

// The same picture as grey levels alone (red, green and blue equal).
Picture grey_gradient(unsigned width, unsigned height, unsigned levels = 256, bool alpha = false);

// `picture` as a quarter turn counter-clockwise leaves it.
Picture quarter_turned(const Picture& picture);

// How a run of `90 1` on a file of `bytes` named `name` ended, and the
// picture it wrote, where it wrote one.
struct KindRun {
  Outcome outcome;
  std::string last_line;
  bool wrote = false;
  Picture result;
};
KindRun rotate_kind(const std::string& bytes, const std::string& name);

// What differs between two pictures, in words, or empty where none does:
// their sizes, or the first sample beyond `tolerance`. Colour is compared
// premultiplied by its alpha, so that the colour of a transparent pixel is
// not.
std::string difference(const Picture& got, const Picture& expected, double tolerance);

// A kind's row: its name, its bytes, and the picture they hold, or the
// refusal's last line (INPUT stands for the file's path).
struct KindCase {
  std::string name;  // also the file's name, with its extension
  std::string bytes;
  Picture picture;
  std::string refusal;
  double tolerance = 0.5 / 255 + 1e-6;
};

// Runs the case and expects its outcome; fails the calling test otherwise.
void expect_outcome(const KindCase& kind);

// Little-endian and big-endian bytes, for writing headers.
std::string le16(unsigned value);
std::string le32(unsigned long value);
std::string be16(unsigned value);
std::string be32(unsigned long value);

#endif
