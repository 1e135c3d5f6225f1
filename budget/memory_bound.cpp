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

// What a rotation holds beyond its source: at its most, and once done (the
// result alone).
struct Working {
  Bytes most = 0;
  Bytes result = 0;
};

// The classic rotation's buffers for a turn by `angle`. The library turns
// by the opposite angle (its rows run bottom up), first by a quarter or half
// turn into a copy where the angle is more than 45 degrees from upright,
// then by three shears, each into a canvas of its own sized as below,
// holding two at a time; the third is the result.
Working classic_buffers(Bytes width, Bytes height, unsigned bpp, std::int32_t angle) {
  double turn = std::fmod(-static_cast<double>(angle), 360.0);
  if (turn < 0) turn += 360.0;
  Bytes copy = 0;
  if (turn > 45 && turn <= 315) {
    const double quarters = turn <= 135 ? 1 : turn <= 225 ? 2 : 3;
    copy = plane(width, height, bpp);
    if (quarters != 2) std::swap(width, height);
    turn -= 90 * quarters;
  }
  // A whole number of quarter turns: the copy is the result, or a clone.
  if (turn == 0) {
    const Bytes result = copy != 0 ? copy : plane(width, height, bpp);
    return Working{result, result};
  }
  const double radians = turn * M_PI / 180.0;
  const double sine = std::fabs(std::sin(radians));
  const double tangent = std::fabs(std::tan(radians / 2));
  const auto w = static_cast<double>(width);
  const auto h = static_cast<double>(height);
  const auto side = [](double length) {
    return length >= 9e18 ? saturated : static_cast<Bytes>(length);
  };
  const Bytes width_1 = plus(width, side(h * tangent + 0.5));
  const Bytes height_2 = plus(side(w * sine + h * std::cos(radians) + 0.5), 1);
  const Bytes width_3 = plus(side(h * sine + w * std::cos(radians) + 0.5), 1);
  const Bytes first = plane(width_1, height, bpp);
  const Bytes second = plane(width_1, height_2, bpp);
  const Bytes third = plane(width_3, height_2, bpp);
  return Working{plus(copy, plus(second, std::max(first, third))), third};
}

// The extended rotation's buffers, its result among them, of its source's
// size.
Working extended_buffers(Bytes width, Bytes height, unsigned bpp) {
  const Bytes channel = plane(width, height, 8);
  const Bytes coefficients = times(times(width, height), double_bytes);
  const Bytes line = times(std::max(width, height), double_bytes);
  // An 8-bit image is turned into its result; colour one channel at a time
  // through an 8-bit copy and its turned copy, into a result of its own.
  Bytes most = plus(plus(coefficients, line), channel);
  if (bpp != 8) most = plus(most, plus(channel, plane(width, height, bpp)));
  return Working{most, plane(width, height, bpp)};
}

// What the library's TIFF writer and libtiff hold as the result is saved,
// measured: about 200 KiB and a few of its rows.
Bytes saving(Bytes result_row) { return plus(Bytes{256} * 1024, times(4, result_row)); }

}  // namespace

std::uint64_t bytes_of_image(unsigned width, unsigned height, unsigned bpp) {
  return plane(width, height, bpp);
}

std::uint64_t bytes_to_rotate_as(const PixelLayout& layout, bool classic, std::int32_t angle) {
  const Bytes width = layout.width;
  const Bytes height = layout.height;
  Bytes held = plane(width, height, layout.bpp);
  unsigned turned_bpp = layout.bpp;
  if (layout.expanded_bpp != 0) {
    held = plus(held, plane(width, height, layout.expanded_bpp));
    turned_bpp = layout.expanded_bpp;
  }
  const Working working = classic ? classic_buffers(width, height, turned_bpp, angle)
                                  : extended_buffers(width, height, turned_bpp);
  const Bytes longer = std::max(width, height);
  const Bytes saved = plus(working.result, saving(plane(longer, 1, turned_bpp) * 2));
  // Each image the library makes has a header, a palette and its
  // allocator's own bytes beside its pixels: a few KiB, for each of the few
  // alive at once.
  constexpr Bytes headers = Bytes{64} * 1024;
  return plus(held, std::max(plus(working.most, headers), saved));
}

std::uint64_t heap_budget(std::uint64_t modelled, std::uint64_t input_bytes, double scale) {
  constexpr double base = 32.0 * 1024 * 1024;
  const double bytes =
      (static_cast<double>(modelled) * 1.25 + base + 2 * static_cast<double>(input_bytes)) * scale;
  return bytes >= 1.8e19 ? saturated : static_cast<Bytes>(bytes);
}

std::uint64_t bytes_to_rotate(unsigned width, unsigned height, unsigned bpp, bool classic,
                              std::int32_t angle) {
  // What a depth may be expanded to first: a palette to 8-bit grey or
  // palette, 24-bit colour or 32-bit colour with alpha; 5-6-5 colour to 24.
  // (Nothing beyond, so an expansion of a deeper image is skipped.)
  Bytes most = 0;
  for (const unsigned expanded : {0U, 8U, 24U, 32U}) {
    if (expanded != 0 && bpp > 8 && !(bpp == 16 && expanded == 24)) continue;
    most = std::max(most,
                    bytes_to_rotate_as(PixelLayout{width, height, bpp, expanded}, classic, angle));
  }
  return most;
}

bool extended_rotation_takes(unsigned width, unsigned height) {
  return static_cast<std::uint64_t>(width) * height <=
         static_cast<std::uint64_t>(std::numeric_limits<int>::max());
}
