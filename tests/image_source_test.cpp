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
    for (const Step& step : cases[c]) {
      if (step.kind == Step::seek) {
        EXPECT_EQ(seek_image_source(file, step.amount, step.whence),
                  seek_image_source(memory, step.amount, step.whence));
        continue;
      }
      std::string from_file(static_cast<std::size_t>(step.amount), '\0');
      std::string from_memory = from_file;
      const std::size_t got = read_image_source(file, from_file.data(), from_file.size());
      ASSERT_EQ(got, read_image_source(memory, from_memory.data(), from_memory.size()));
      EXPECT_EQ(from_file.substr(0, got), from_memory.substr(0, got));
      EXPECT_EQ(seek_image_source(file, 0, SEEK_CUR), seek_image_source(memory, 0, SEEK_CUR));
    }
    EXPECT_EQ(file.short_reads, memory.short_reads);
    EXPECT_EQ(file.empty_reads, memory.empty_reads);
  }
  close(descriptor);
}

}  // namespace
