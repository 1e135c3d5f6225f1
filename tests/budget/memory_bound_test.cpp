// The memory a rotation needs, against what the worker was measured to hold,
// and at the edges: claims too big to count, thin images whose padding and
// column buffers outweigh their pixels, and the extended rotation's own size
// limit. And the budgets a claim gives, against the runs measured.
#include "memory_bound.h"

#include <gtest/gtest.h>

#include <limits>

#include "time_budget.h"

namespace {

constexpr std::uint64_t mib = 1024ULL * 1024;
constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();

struct Measured {
  const char* what;
  PixelLayout layout;
  bool classic;
  int angle;
  std::uint64_t peak;  // bytes beyond what the worker held before loading
};

// The peaks come from `bench/heap_peak FILE ANGLE FUNCTION`, which runs the
// worker's own code on a file made by `bench/heap_peak --make KIND W H FILE`
// and counts its heap with the allocator that holds a worker to its budget
// (Debian 12's FreeImage 3.18, libtiff 4.5, libjpeg-turbo 2.1).
const Measured measured[] = {
    {"8-bit grey JPEG, 193 x 31423, classic 30", {193, 31423, 8, 0}, true, 30, 675180736},
    {"the same, extended", {193, 31423, 8, 0}, false, 30, 61097568},
    {"24-bit PNG, 4000 x 3000, classic 30", {4000, 3000, 24, 0}, true, 30, 170799304},
    {"the same, classic 45", {4000, 3000, 24, 0}, true, 45, 214745352},
    {"the same, classic 90", {4000, 3000, 24, 0}, true, 90, 72245656},
    {"the same, classic 200", {4000, 3000, 24, 0}, true, 200, 189063432},
    {"the same, extended 30", {4000, 3000, 24, 0}, false, 30, 192056832},
    {"colour palette PNG, 3000 x 2000, as 24 bits, classic 30",
     {3000, 2000, 8, 24},
     true,
     30,
     93229320},
    {"the same palette kept, classic 90", {3000, 2000, 8, 0}, true, 90, 12188912},
    {"the same as 24 bits, extended 30", {3000, 2000, 8, 24}, false, 30, 102047488},
    {"5-6-5 BMP, 1000 x 3000, as 24 bits, classic 30", {1000, 3000, 16, 24}, true, 30, 53797128},
    {"the same, extended 270", {1000, 3000, 16, 24}, false, 270, 54042368},
    {"64-bit RGBA TIFF, 1500 x 1000, classic 120", {1500, 1000, 64, 0}, true, 120, 67485960},
    {"the same, classic 180", {1500, 1000, 64, 0}, true, 180, 24195448},
    {"96-bit float TIFF, 1200 x 900, classic 90", {1200, 900, 96, 0}, true, 90, 26121216},
    {"32-bit TIFF, 3000 x 2000, extended 30", {3000, 2000, 32, 0}, false, 30, 108043968},
    {"the same, classic -60", {3000, 2000, 32, 0}, true, -60, 134922504},
    {"8-bit grey PNG, 20000 x 40, classic 10", {20000, 40, 8, 0}, true, 10, 140308680},
    {"the same, extended 10", {20000, 40, 8, 0}, false, 10, 8175720},
    {"8-bit grey PNG, 2000 x 1500, classic 90", {2000, 1500, 8, 0}, true, 90, 6175976},
};

// Near the truth: never below what the library took, and no more than 30%
// above it, so that a container's limit refuses no image that would fit.
TEST(MemoryBound, TheModelLiesWithinThirtyPerCentAboveThePeakMeasured) {
  for (const Measured& m : measured) {
    SCOPED_TRACE(m.what);
    const std::uint64_t bound = bytes_to_rotate_as(m.layout, m.classic, m.angle);
    EXPECT_GE(bound, m.peak);
    EXPECT_LE(static_cast<double>(bound), 1.3 * static_cast<double>(m.peak));
    // Before the palette is known, the claim's depth alone bounds it too.
    EXPECT_GE(bytes_to_rotate(m.layout.width, m.layout.height, m.layout.bpp, m.classic, m.angle),
              bound);
  }
}

struct MeasuredRun {
  const char* what;
  std::uint64_t pixels;
  std::uint64_t modelled;  // bytes_to_rotate_as for the run
  double seconds;          // processor time measured
};

// The slowest runs measured on a 15-core machine, by bench/heap_peak: the
// budget gives each ten times what it took, and a small image the floor.
TEST(RunBudget, EveryClaimGetsTenTimesItsSlowestPathAndMemoryBeyondItsPeak) {
  const MeasuredRun runs[] = {
      {"8-bit grey JPEG, 193 x 31423, classic 30", 193ULL * 31423, 675234700, 10.01},
      {"24-bit PNG, 4000 x 3000, extended 30", 12000000, 192097536, 3.47},
      // 3.32 s, and 16 s on a busy machine, when each byte was a system call.
      {"ASCII PPM, 2000 x 1500, classic 90", 3000000, 18310144, 0.60},
      {"24-bit JPEG 2000, 2000 x 1500, classic 90", 3000000, 18310144, 1.16},
      {"32-bit TIFF, 3000 x 2000, extended 30", 6000000, 108089536, 1.99},
  };
  for (const MeasuredRun& run : runs) {
    SCOPED_TRACE(run.what);
    EXPECT_GE(processor_seconds_for(run.pixels, run.modelled, 1), 10 * run.seconds);
    EXPECT_GE(wall_seconds_for(processor_seconds_for(run.pixels, run.modelled, 1), 1),
              20 * run.seconds);
  }
  // A 16 x 16 image: the floor, a few seconds; scaled as asked.
  EXPECT_EQ(processor_seconds_for(256, bytes_to_rotate(16, 16, 24, false, 30), 1), 5U);
  EXPECT_EQ(processor_seconds_for(256, bytes_to_rotate(16, 16, 24, false, 30), 0.2), 1U);
  EXPECT_EQ(processor_seconds_for(256, bytes_to_rotate(16, 16, 24, false, 30), 4), 20U);
  // The heap: the peak and more, but a 65500-square thumbnail's 12 GiB is
  // far beyond a 16 x 16 image's.
  for (const Measured& m : measured) {
    SCOPED_TRACE(m.what);
    EXPECT_GE(heap_budget(bytes_to_rotate_as(m.layout, m.classic, m.angle), 0, 1), m.peak);
  }
  EXPECT_LT(heap_budget(bytes_to_rotate(16, 16, 24, false, 30), 400, 1), 64ULL << 20);
}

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
