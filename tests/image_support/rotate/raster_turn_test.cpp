// The maps from a result's pixels back to the source's, checked against where
// the library itself puts a dot.
#include "raster_turn.h"

#include <gtest/gtest.h>

#include <cmath>

#include "image_support.h"
#include "test_support.h"

namespace {

// The brightness-weighted centre of an 8-bit image, from the top-left corner.
void centre_of_light(FIBITMAP* image, double& x, double& y) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  double sum = 0;
  x = y = 0;
  for (unsigned row = 0; row < height; ++row) {
    const BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - row));
    for (unsigned column = 0; column < width; ++column) {
      sum += line[column];
      x += line[column] * static_cast<double>(column);
      y += line[column] * static_cast<double>(row);
    }
  }
  x /= sum;
  y /= sum;
}

Image dot_at(unsigned width, unsigned height, unsigned x, unsigned y) {
  Image image(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
  FreeImage_GetScanLine(image.get(), static_cast<int>(height - 1 - y))[x] = 200;
  return image;
}

// Each dot of a grid, turned by the library, lands where the inverse of the
// map sends it, and the map's canvas is the library's; quarter turns to the
// pixel.
TEST(RasterTurn, ClassicIsWhereTheLibraryPutsEachPixel) {
  const unsigned width = 31;
  const unsigned height = 20;
  for (const double degrees : {30.0, -45.0, 45.0, 46.0, 1.0, -1.0, 90.0, 135.0, 180.0, 200.0, 270.0,
                               300.0, 359.0, 720.0, -90.0}) {
    SCOPED_TRACE(degrees);
    unsigned result_width = 0;
    unsigned result_height = 0;
    const RasterTurn back = classic_turn(width, height, degrees, result_width, result_height);
    RasterTurn forward;
    ASSERT_TRUE(invert_turn(back, forward));
    const double tolerance = std::fmod(degrees, 90.0) == 0 ? 1e-9 : 0.05;
    for (unsigned y = 1; y < height; y += 6) {
      for (unsigned x = 1; x < width; x += 7) {
        Image turned(rotate_classic(dot_at(width, height, x, y).get(), degrees));
        ASSERT_EQ(FreeImage_GetWidth(turned.get()), result_width);
        ASSERT_EQ(FreeImage_GetHeight(turned.get()), result_height);
        double got_x = 0;
        double got_y = 0;
        centre_of_light(turned.get(), got_x, got_y);
        double want_x = 0;
        double want_y = 0;
        apply_turn(forward, x, y, want_x, want_y);
        EXPECT_NEAR(got_x, want_x, tolerance) << "dot at (" << x << ", " << y << ")";
        EXPECT_NEAR(got_y, want_y, tolerance) << "dot at (" << x << ", " << y << ")";
      }
    }
  }
}

// The extended rotation's B-spline rings about a single bright pixel, which
// moves its centre of light by a tenth of a pixel or so; the map is exact.
TEST(RasterTurn, ExtendedIsWhereTheLibraryPutsEachPixel) {
  const unsigned width = 41;
  const unsigned height = 30;
  for (const double degrees : {30.0, -45.0, 17.0, 90.0, 180.0, 200.0, -30.0}) {
    SCOPED_TRACE(degrees);
    RasterTurn forward;
    ASSERT_TRUE(invert_turn(extended_turn(degrees, width * 0.5, height * 0.5), forward));
    for (unsigned y = 6; y < height - 6; y += 5) {
      for (unsigned x = 6; x < width - 6; x += 5) {
        double want_x = 0;
        double want_y = 0;
        apply_turn(forward, x, y, want_x, want_y);
        if (want_x < 3 || want_y < 3 || want_x > width - 4 || want_y > height - 4) continue;
        Image turned(FreeImage_RotateEx(dot_at(width, height, x, y).get(), degrees, 0, 0,
                                        width * 0.5, height * 0.5, TRUE));
        double got_x = 0;
        double got_y = 0;
        centre_of_light(turned.get(), got_x, got_y);
        EXPECT_NEAR(got_x, want_x, 0.2) << "dot at (" << x << ", " << y << ")";
        EXPECT_NEAR(got_y, want_y, 0.2) << "dot at (" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
