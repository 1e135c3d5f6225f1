// Photo CD: the base image, stored from its top row, comes out upright; one
// stored on its side is refused.
#include <gtest/gtest.h>

#include <cmath>

#include "kinds.h"

namespace {

constexpr unsigned width = 768;
constexpr unsigned height = 512;

// The luma of row y, column x: every row its own.
unsigned luma(unsigned x, unsigned y) { return (y + x / 64) % 180; }

// A Photo CD of neutral chroma, whose rows run from the top, turned by
// `rotation` (the Image Pack Information's low two bits).
KindCase photo_cd(const std::string& name, unsigned rotation) {
  // Its first sector is all ones, as a disc's is.
  std::string bytes = std::string(2048, '\xff') + std::string(0x30000 - 2048, '\0');
  bytes.replace(2048, 7, "PCD_IPI");
  bytes[0x0e02] = static_cast<char>(rotation);
  for (unsigned y = 0; y < height; y += 2) {
    for (unsigned row = y; row < y + 2; ++row) {
      for (unsigned x = 0; x < width; ++x) bytes += static_cast<char>(luma(x, row));
    }
    bytes += std::string(width / 2, static_cast<char>(156));  // blue difference, none
    bytes += std::string(width / 2, static_cast<char>(137));  // red difference, none
  }
  // A sector after the image, as a disc's file has: LibRaw takes a file of
  // exactly the base image's bytes for a camera's raw data of that size.
  bytes += std::string(2048, '\0');
  Picture picture{width, height, {}};
  picture.pixels.resize(std::size_t{width} * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      // FreeImage's PhotoYCC luma, 1.4075 a level.
      const double level = std::min(255.0, std::round(0.005498 * 256 * luma(x, y))) / 255;
      picture.at(x, y) = {level, level, level, 1};
    }
  }
  return {name, bytes, picture,
          rotation == 0 ? ""
                        : "Could not load INPUT: FreeImage does not turn a Photo CD image "
                          "stored on its side"};
}

TEST(PhotoCdKinds, TheBaseImageComesOutUprightAndOneOnItsSideIsRefused) {
  for (const KindCase& kind : {photo_cd("upright.pcd", 0), photo_cd("on-its-side.pcd", 1)}) {
    expect_outcome(kind);
  }
}

}  // namespace
