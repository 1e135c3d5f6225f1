#include "time_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The slowest legitimate path measured per pixel (bench/run --budget on a
// 15-core machine): see docs/benchmark.md. Ten times it.
constexpr double seconds_per_megapixel = 10 * 0.60;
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

unsigned processor_seconds_for(std::uint64_t pixels, double scale) {
  const double megapixels = static_cast<double>(pixels) / 1e6;
  return whole_seconds((floor_seconds + megapixels * seconds_per_megapixel) * scale);
}

unsigned wall_seconds_for(unsigned processor_seconds) {
  const unsigned most = std::numeric_limits<unsigned>::max() / 4;
  return processor_seconds >= most ? most * 2 : processor_seconds * 2;
}
