#include "memory_bound.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Bytes = std::uint64_t;
constexpr Bytes saturated = std::numeric_limits<Bytes>::max();

// Sums and products that stop at the largest value instead of wrapping, so
// that a claim too big to count is still too big.
Bytes plus(Bytes a, Bytes b) { return a > saturated - b ? saturated : a + b; }
Bytes times(Bytes a, Bytes b) { return a != 0 && b > saturated / a ? saturated : a * b; }

// The library's rows are whole 32-bit words: a 1-pixel-wide 8-bit plane
// takes 4 bytes a row. width * bpp stays below 2^39.
Bytes plane(Bytes width, Bytes height, unsigned bpp) {
  return times((width * bpp + 31) / 32 * 4, height);
}

// Doubles, unpadded, as the extended rotation's B-spline coefficients are.
constexpr unsigned double_bytes = 8;

// A side of one of the classic rotation's shear canvases.
Bytes canvas_side(double side) { return static_cast<Bytes>(std::ceil(side)) + 2; }

}  // namespace

std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle) {
  Bytes total = plane(width, height, bpp);
  // A palette may be expanded to 32 bits before the rotation.
  unsigned turned_bpp = bpp;
  if (bpp <= 8) {
    total = plus(total, plane(width, height, 32));
    turned_bpp = 32;
  }
  // The result, of the source's size for quarter turns and the extended rotation.
  const Bytes result = plane(width, height, turned_bpp);
  if (classic && angle % 90 == 0) return plus(total, result);
  if (classic) {
    const double radians = std::fmod(static_cast<double>(angle), 360.0) * M_PI / 180.0;
    const double c = std::fabs(std::cos(radians));
    const double s = std::fabs(std::sin(radians));
    // The first shear widens the (quarter-turned) source by at most its
    // height times tan(22.5 degrees); the last gives the result's width.
    const double longer = std::max(width, height);
    const Bytes across =
        std::max(canvas_side(width * c + height * s), canvas_side(longer * (1 + 0.41422)));
    const Bytes down = canvas_side(width * s + height * c);
    // A turn past 45 degrees first makes an exact quarter or half turn of
    // the source, a plane of its size; then come the three shears.
    return plus(plus(total, result), times(3, plane(across, down, turned_bpp)));
  }
  // Each 8-bit channel in turn: a padded copy of it, its turned copy, a
  // plane of coefficients and a buffer of one column (or row) of them.
  const Bytes channel = plane(width, height, 8);
  const Bytes coefficients = times(times(width, height), double_bytes);
  const Bytes line = times(std::max(width, height), double_bytes);
  Bytes working = plus(plus(coefficients, line), channel);
  if (turned_bpp != 8) working = plus(working, channel);
  return plus(plus(total, result), working);
}

bool extended_rotation_takes(unsigned width, unsigned height) {
  return static_cast<std::uint64_t>(width) * height <=
         static_cast<std::uint64_t>(std::numeric_limits<int>::max());
}
