// What the tool makes of samples/sample.png, pixel for pixel, against stored
// references: the pictures in docs/, which tools/make-pictures makes with the
// tool itself. Decoded pixels are compared, never file bytes, so a new zlib
// or libpng changes nothing here. A change meant to alter the pictures
// remakes docs/ with tools/make-pictures.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// What is compared: the size and depth, and an FNV-1a hash of the visible
// bytes of every row (the padding that ends a row is no part of the picture).
std::string pixel_summary(FIBITMAP* image) {
  const unsigned width = FreeImage_GetWidth(image);
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned bpp = FreeImage_GetBPP(image);
  const unsigned row_bytes = (width * bpp + 7) / 8;
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned i = 0; i < row_bytes; ++i) {
      hash = (hash ^ row[i]) * 1099511628211ULL;
    }
  }
  char summary[80];
  std::snprintf(summary, sizeof summary, "%u x %u, %u bits, pixels %016" PRIx64, width, height, bpp,
                hash);
  return summary;
}

struct Golden {
  std::vector<std::string> arguments;  // after the input's name
  std::string reference;               // in docs/
};

TEST(PixelGolden, EachRotationOfTheSampleMatchesItsStoredPicture) {
  const fs::path source(TURNPIX_SOURCE_DIR);
  const Golden goldens[] = {
      {{"90", "1"}, "quarter-turn.png"},
      {{"30", "1"}, "classic-30.png"},
      {{"30", "2", "1"}, "extended-30-mask.png"},
      {{"30", "2", "0"}, "extended-30-no-mask.png"},
  };
  for (const Golden& golden : goldens) {
    SCOPED_TRACE(golden.reference);
    TempDir work;
    std::vector<std::string> arguments{(source / "samples" / "sample.png").string()};
    arguments.insert(arguments.end(), golden.arguments.begin(), golden.arguments.end());
    const Outcome run = run_turnpix(arguments, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    Image made(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
    Image stored(
        FreeImage_Load(FIF_PNG, (source / "docs" / golden.reference).c_str(), PNG_IGNOREGAMMA));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(pixel_summary(made.get()), pixel_summary(stored.get()));
  }
}

}  // namespace
