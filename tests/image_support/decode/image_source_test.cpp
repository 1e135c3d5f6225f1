// The input read through a file and through memory gives the same bytes,
// positions and short-read counts, whatever the reads' sizes and seeks: the
// file is read ahead in blocks, and what a reader sees must not show it.
#include "image_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Step {
  enum { read, seek } kind;
  long long amount;  // bytes to read, or the seek's offset
  int whence;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) % 256);
  return bytes;
}

// Runs `steps` on both sources, expecting the same of each.
void expect_same_reads(ImageSource& one, ImageSource& other, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.kind == Step::seek) {
      EXPECT_EQ(seek_image_source(one, step.amount, step.whence),
                seek_image_source(other, step.amount, step.whence));
      continue;
    }
    std::string from_one(static_cast<std::size_t>(step.amount), '\0');
    std::string from_other = from_one;
    const std::size_t got = read_image_source(one, from_one.data(), from_one.size());
    ASSERT_EQ(got, read_image_source(other, from_other.data(), from_other.size()));
    EXPECT_EQ(from_one.substr(0, got), from_other.substr(0, got));
    EXPECT_EQ(seek_image_source(one, 0, SEEK_CUR), seek_image_source(other, 0, SEEK_CUR));
  }
  EXPECT_EQ(one.short_reads, other.short_reads);
  EXPECT_EQ(one.empty_reads, other.empty_reads);
}

TEST(ImageSource, AFileReadsAsTheSameBytesInMemoryDo) {
  constexpr std::size_t size = 40000;  // over two read-ahead blocks
  const std::string bytes = pattern(size);
  TempDir work;
  write_file(work / "in", bytes);
  const int descriptor = open((work / "in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);

  const std::vector<std::vector<Step>> cases = {
      // A byte at a time across a block's end, then the rest in one read.
      {{Step::seek, 16380, SEEK_SET},
       {Step::read, 1, 0},
       {Step::read, 1, 0},
       {Step::read, 1, 0},
       {Step::read, 1, 0},
       {Step::read, 1, 0},
       {Step::read, 1, 0},
       {Step::read, 30000, 0}},
      // Reads larger than a block, from inside one already read ahead.
      {{Step::read, 10, 0},
       {Step::read, 35000, 0},
       {Step::read, 5, 0},
       {Step::seek, 0, SEEK_SET},
       {Step::read, 20000, 0},
       {Step::read, 5, 0}},
      // Back and forth: backwards into a block read before, from the end.
      {{Step::seek, 30000, SEEK_SET},
       {Step::read, 100, 0},
       {Step::seek, -20000, SEEK_CUR},
       {Step::read, 3, 0},
       {Step::seek, -10, SEEK_END},
       {Step::read, 4, 0},
       {Step::read, 100, 0},
       {Step::read, 1, 0},
       {Step::read, 1, 0}},
      // Past the end, and a seek there that later reads find nothing at.
      {{Step::seek, 50000, SEEK_SET},
       {Step::read, 8, 0},
       {Step::seek, -5, SEEK_CUR},
       {Step::read, 8, 0},
       {Step::seek, -1, SEEK_SET},
       {Step::read, 2, 0}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    ImageSource file = file_source(descriptor);
    ImageSource memory = memory_source(bytes.data(), bytes.size());
    // Patches straddling the block's end are shown by both alike.
    const unsigned char patch[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    for (ImageSource* source : {&file, &memory}) {
      ASSERT_TRUE(patch_image_source(*source, 16382, patch, 4));
      ASSERT_TRUE(patch_image_source(*source, 39998, patch, 2));
    }
    expect_same_reads(file, memory, cases[c]);
  }
  // Spliced, either reads as the form shown, held whole in memory, does:
  // bytes taken out at the block's end, a header grown, a tail cut off, with
  // a patch inside a stretch that moved.
  std::string shown = bytes;
  shown[30001] = '\x5A';
  shown.replace(39990, 10, "");
  shown.replace(16000, 500, "");
  shown.replace(14, 4, std::string(60, '\x33'));
  const ImageSource form = memory_source(shown.data(), shown.size());
  const std::string grown(60, '\x33');
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("spliced, case " + std::to_string(c));
    ImageSource file = file_source(descriptor);
    ImageSource memory = memory_source(bytes.data(), bytes.size());
    const unsigned char patch[1] = {0x5A};
    for (ImageSource* source : {&file, &memory}) {
      ASSERT_TRUE(patch_image_source(*source, 30001, patch, 1));
      ASSERT_TRUE(splice_image_source(*source, 39990, 10, nullptr, 0));
      ASSERT_TRUE(splice_image_source(
          *source, 14, 4, reinterpret_cast<const unsigned char*>(grown.data()), grown.size()));
      ASSERT_TRUE(splice_image_source(*source, 16000, 500, nullptr, 0));
      EXPECT_FALSE(splice_image_source(*source, 16400, 10, nullptr, 0)) << "inside another";
      EXPECT_EQ(image_source_size(*source), static_cast<long long>(shown.size()));
    }
    ImageSource expected = form;
    expect_same_reads(file, expected, cases[c]);
    ImageSource expected_again = form;
    expect_same_reads(memory, expected_again, cases[c]);
  }
  close(descriptor);
}

// A reader that showed the library another form still reads the file's own
// bytes, from a file or from memory, and the library's position stays.
TEST(ImageSource, TheOwnBytesReadBeneathPatchesAndSplices) {
  const std::string bytes = pattern(40000);
  TempDir dir;
  write_file(dir / "input", bytes);
  const int descriptor = open((dir / "input").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  ImageSource file = file_source(descriptor);
  ImageSource memory = memory_source(bytes.data(), bytes.size());
  const unsigned char patch[2] = {0x5A, 0x5B};
  for (ImageSource* source : {&file, &memory}) {
    ASSERT_TRUE(patch_image_source(*source, 30, patch, 2));
    ASSERT_TRUE(splice_image_source(*source, 10, 8, patch, 1));
    ASSERT_EQ(seek_image_source(*source, 100, SEEK_SET), 100);
    std::string own(64, '\0');
    EXPECT_EQ(read_own_image_source(*source, 0, own.data(), own.size()), own.size());
    EXPECT_EQ(own, bytes.substr(0, 64));
    std::string tail(64, '\0');
    EXPECT_EQ(read_own_image_source(*source, 39990, tail.data(), tail.size()), 10U);
    EXPECT_EQ(tail.substr(0, 10), bytes.substr(39990));
    EXPECT_EQ(read_own_image_source(*source, 40000, tail.data(), 1), 0U);
    EXPECT_EQ(read_own_image_source(*source, -1, tail.data(), 1), 0U);
    EXPECT_EQ(seek_image_source(*source, 0, SEEK_CUR), 100);
  }
  close(descriptor);
}

}  // namespace
