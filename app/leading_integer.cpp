#include "leading_integer.h"

#include <algorithm>
#include <limits>

namespace {

// The C locale's white space, fixed here so that no locale can change it.
bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t read_leading_integer(const char* text) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();

  const char* p = text;
  while (is_white_space(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Saturate just past the 32-bit range so that any number of digits is safe.
  std::int64_t magnitude = 0;
  for (; is_decimal_digit(*p); ++p) {
    magnitude = std::min(magnitude * 10 + (*p - '0'), highest + 1);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  return static_cast<std::int32_t>(std::clamp(value, lowest, highest));
}
