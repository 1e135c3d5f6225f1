#include "memory_bound.h"

#include <cmath>

namespace {

std::uint64_t plane_bytes(double pixels, unsigned bpp) {
  return static_cast<std::uint64_t>(std::ceil(pixels * bpp / 8.0));
}

}  // namespace

std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle) {
  const double pixels = static_cast<double>(width) * height;
  std::uint64_t total = plane_bytes(pixels, bpp);
  // A palette may be expanded to 32 bits before the rotation.
  unsigned turned_bpp = bpp;
  if (bpp <= 8) {
    total += plane_bytes(pixels, 32);
    turned_bpp = 32;
  }
  if (classic && angle % 90 == 0) return total + plane_bytes(pixels, turned_bpp);
  if (classic) {
    const double radians = std::fmod(static_cast<double>(angle), 360.0) * M_PI / 180.0;
    const double c = std::fabs(std::cos(radians));
    const double s = std::fabs(std::sin(radians));
    const double canvas = (width * c + height * s) * (width * s + height * c);
    // A turn past 45 degrees first makes an exact quarter or half turn of
    // the source, a plane of its size; then come the three shears.
    return total + plane_bytes(pixels, turned_bpp) + 3 * plane_bytes(canvas, turned_bpp);
  }
  return total + plane_bytes(pixels, turned_bpp) + plane_bytes(pixels, 64 + 8 + 8);
}
