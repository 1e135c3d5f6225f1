#include "time_budget.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The slowest legitimate paths measured (bench/heap_peak, docs/benchmark.md):
// decoding an ASCII PPM, 1.1 microseconds a pixel; the extended rotation,
// 18 nanoseconds a byte of its buffers, and the classic one's shears of a
// thin image, 15. Ten times each, and a floor.
constexpr double seconds_per_pixel = 10 * 1.2e-6;
constexpr double seconds_per_byte = 10 * 20e-9;
constexpr double floor_seconds = 5;

unsigned whole_seconds(double seconds) {
  if (!(seconds < std::numeric_limits<unsigned>::max() / 4.0)) {
    return std::numeric_limits<unsigned>::max() / 4;
  }
  return std::max(1U, static_cast<unsigned>(std::lround(seconds)));
}

}  // namespace

double budget_scale() {
  const char* text = std::getenv("TURNPIX_BUDGET");
  if (text == nullptr || *text == '\0') return 1;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  if (*end != '\0' || !(scale > 0) || !std::isfinite(scale)) return 1;
  return scale;
}

std::uint64_t most_pixels_allowed() {
  const char* text = std::getenv("TURNPIX_MAX_PIXELS");
  if (text == nullptr || *text < '1' || *text > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long most = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno != 0) return 0;
  return most;
}

unsigned processor_seconds_for(std::uint64_t pixels, std::uint64_t bytes, double scale) {
  return whole_seconds((floor_seconds + static_cast<double>(pixels) * seconds_per_pixel +
                        static_cast<double>(bytes) * seconds_per_byte) *
                       scale);
}

unsigned wall_seconds_for(unsigned processor_seconds, double scale) {
  const unsigned most = std::numeric_limits<unsigned>::max() / 4;
  const unsigned waiting = whole_seconds(10 * scale);
  return processor_seconds >= most ? most * 2 + waiting : processor_seconds * 2 + waiting;
}
