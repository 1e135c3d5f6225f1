// The walk over the entries of a TIFF's first directory that the readers
// showing the library another form of it make.
#include "formats/tiff_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_source.h"

namespace {

// `value` in `size` bytes, in the byte order `big` says.
std::string field(std::uint32_t value, int size, bool big) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (int i = 0; i < size; ++i) {
    bytes[static_cast<std::size_t>(big ? size - 1 - i : i)] = static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// A TIFF whose first directory, at 8, says it has `count` entries and holds
// the `tags` given, each a SHORT of value tag + 1.
std::string tiff(bool big, unsigned count, const std::vector<std::uint32_t>& tags) {
  std::string bytes =
      std::string(big ? "MM" : "II") + field(42, 2, big) + field(8, 4, big) + field(count, 2, big);
  for (const std::uint32_t tag : tags) {
    bytes += field(tag, 2, big) + field(3, 2, big) + field(1, 4, big) + field(tag + 1, 4, big);
  }
  return bytes;
}

// The entries walked: tag=value@where; "none" where no directory is found.
std::vector<std::string> walked(const std::string& bytes) {
  ImageSource source = memory_source(bytes.data(), bytes.size());
  TiffDirectory directory;
  if (!first_tiff_directory(source, directory)) return {"none"};
  std::vector<std::string> entries;
  for (const TiffEntry& entry : TiffEntries(source, directory)) {
    EXPECT_EQ(entry.type, 3U);
    EXPECT_EQ(entry.count, 1U);
    entries.push_back(std::to_string(entry.tag) + "=" + std::to_string(entry.value) + "@" +
                      std::to_string(entry.at));
  }
  return entries;
}

TEST(TiffEntries, EachWholeEntryIsWalkedInEitherByteOrderUpToTheCountOrTheEnd) {
  const std::vector<std::string> both = {"256=257@10", "257=258@22"};
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> entries;
  } cases[] = {
      {"little-endian", tiff(false, 2, {256, 257}), both},
      {"big-endian", tiff(true, 2, {256, 257}), both},
      {"the count first", tiff(false, 1, {256, 257}), {"256=257@10"}},
      // More entries said than held, the last cut: the walk ends before it.
      {"cut entry", tiff(true, 5, {256, 257, 258}).substr(0, 10 + 24 + 11), both},
      {"not a TIFF", "II+" + std::string(9, '\0'), {"none"}},
      {"no directory count", tiff(false, 2, {}).substr(0, 9), {"none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(c.bytes), c.entries);
  }
}

}  // namespace
