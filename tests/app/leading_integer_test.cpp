#include "leading_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Reading {
  std::string text;
  std::int32_t value;
};

TEST(ReadLeadingInteger, ReadsTheIntegerAtTheStartOfTheText) {
  const Reading cases[] = {
      // plain numbers and signs
      {"90", 90},
      {"-90", -90},
      {"+30", 30},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      // leading white space of every kind, and only at the start
      {" -90", -90},
      {"\t\n\v\f\r 12", 12},
      {"- 5", 0},
      {"+ 5", 0},
      // a sign is taken once
      {"+-5", 0},
      {"--5", 0},
      // trailing text is ignored
      {"45deg", 45},
      {"1.9", 1},
      {"2x", 2},
      {"12 34", 12},
      {"0x1", 0},
      // no digits
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" ", 0},
      // beyond 32 bits: clamped to the nearest 32-bit value
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"4294967296", 2147483647},
      {"4294967297", 2147483647},
      {"000000000000000000000000000001", 1},
      {std::string(400, '9'), 2147483647},
      {"-" + std::string(400, '9'), INT32_MIN},
  };
  for (const Reading& c : cases) {
    EXPECT_EQ(read_leading_integer(c.text.c_str()), c.value) << "text: \"" << c.text << '"';
  }
}

}  // namespace
