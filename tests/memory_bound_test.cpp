// The memory a rotation needs, at the edges: claims too big to count, thin
// images whose padding and column buffers outweigh their pixels, and the
// extended rotation's own size limit.
#include "memory_bound.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr std::uint64_t mib = 1024ULL * 1024;
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

// 2^31 - 1 squared needs more than 2^64 bytes at 128 bits: it is counted as
// the most there is, never wrapped round to a small figure.
TEST(MemoryBound, ClaimsTooBigToCountAreTheMostThereIs) {
  const unsigned side = 2147483647U;
  for (const bool classic : {true, false}) {
    for (const int angle : {90, 30}) {
      EXPECT_EQ(bytes_to_rotate(side, side, 8, classic, angle), most);
      EXPECT_EQ(bytes_to_rotate(side, side, 128, classic, angle), most);
    }
  }
  EXPECT_EQ(bytes_to_rotate(4294967295U, 4294967295U, 32, true, 45), most);
}

// A 1 x 20,000,000 24-bit image turned by function 2 peaks at 610 MiB: rows
// padded to 4 bytes, and a column of 20,000,000 doubles.
TEST(MemoryBound, AThinImageCountsItsPaddingAndColumnBuffer) {
  const std::uint64_t needed = bytes_to_rotate(1, 20000000, 24, false, 30);
  EXPECT_GE(needed, 610 * mib);
  EXPECT_LT(needed, 700 * mib);
  // On its side too.
  EXPECT_GE(bytes_to_rotate(20000000, 1, 24, false, 30), 20000000ULL * (3 + 3 + 8 + 8));
}

// The extended rotation sizes its coefficients with width * height in an int.
TEST(MemoryBound, TheExtendedRotationTakesNoMorePixelsThanAnIntCounts) {
  EXPECT_TRUE(extended_rotation_takes(46340, 46340));
  EXPECT_TRUE(extended_rotation_takes(1, 2147483647U));
  EXPECT_FALSE(extended_rotation_takes(65536, 32768));
  EXPECT_FALSE(extended_rotation_takes(65536, 65537));
  EXPECT_FALSE(extended_rotation_takes(2, 1073741824U));
}

}  // namespace
