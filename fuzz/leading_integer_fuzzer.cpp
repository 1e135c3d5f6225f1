// Checks the numeric-argument reader against a plain model of its rule that
// works on the digits as text, so that it shares no arithmetic with the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "leading_integer.h"

namespace {

std::int32_t model(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
  if (at == std::string::npos) return 0;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  std::string digits;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) digits += text[at];
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty()) return 0;
  // Beyond the limit, as text of the same length compares like the numbers.
  const std::string limit = negative ? "2147483648" : "2147483647";
  if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
    return negative ? INT32_MIN : INT32_MAX;
  }
  const long long value = std::stoll(digits);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An argument is a C string: it ends at the first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string argument = text.substr(0, text.find('\0'));
  if (read_leading_integer(argument.c_str()) != model(argument)) std::abort();
  return 0;
}
