// The walk over a JPEG stream's marker segments that every reader of one
// makes.
#include "formats/jpeg_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_source.h"

namespace {

// A segment of `kind` holding `data`, its length field counting itself.
std::string segment(unsigned char kind, const std::string& data) {
  const auto length = static_cast<unsigned>(data.size() + 2);
  return std::string{'\xFF', static_cast<char>(kind), static_cast<char>(length >> 8U),
                     static_cast<char>(length)} +
         data;
}

// The kinds walked, and where each marker's last 0xFF is; over `pieces`
// of the bytes where given.
std::vector<std::string> walked(const std::string& bytes, std::vector<StreamPiece> pieces = {}) {
  ImageSource source = memory_source(bytes.data(), bytes.size());
  if (pieces.empty()) pieces = {{0, static_cast<long long>(bytes.size())}};
  std::vector<std::string> kinds;
  char name[16];
  for (const JpegSegment& each : JpegSegments(source, pieces)) {
    std::snprintf(name, sizeof name, "%02X@%lld", each.kind, each.at);
    kinds.emplace_back(name);
  }
  return kinds;
}

TEST(JpegSegments, EachSegmentIsWalkedAsLibjpegFindsItUpToTheEndOfTheStream) {
  const std::string soi = "\xFF\xD8";
  const std::string header = soi + segment(0xE0, "JFIF") + segment(0xC0, std::string(9, '\0'));
  // Coded data with a stuffed zero and a restart, which are no segments.
  const std::string coded(
      "ab\xFF\x00"
      "c\xFF\xD0"
      "d",
      8);
  const std::string scan = segment(0xDA, std::string(4, '\0')) + coded;
  const std::string sound = header + scan + "\xFF\xD9";
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> kinds;
  } cases[] = {
      {"sound", sound, {"E0@2", "C0@10", "DA@23"}},
      {"segments after the EOI are not walked",
       sound + segment(0xE1, "x"),
       {"E0@2", "C0@10", "DA@23"}},
      // A marker's length cut: it is not walked.
      {"cut length", header + std::string("\xFF\xDA\x00", 3), {"E0@2", "C0@10"}},
      // Fill bytes before a marker, and stray bytes between segments.
      {"fill and stray bytes",
       soi + "\xFF\xFF\xFF" + segment(0xE0, "x") + "zz" + segment(0xFE, ""),
       {"E0@5", "FE@12"}},
      // A length of 0 still moves the walk on: it cannot loop.
      {"zero length",
       soi + std::string("\xFF\xE0\x00\x00", 4) + segment(0xFE, ""),
       {"E0@2", "FE@6"}},
      {"no SOI", segment(0xE0, "JFIF"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(c.bytes), c.kinds);
  }
}

TEST(JpegSegments, AStreamInPiecesIsWalkedAsOne) {
  // A JNG's JDAT chunks: the stream split in the middle of a segment's header.
  const std::string stream = "\xFF\xD8" + segment(0xE0, "JFIF") + segment(0xFE, "note");
  const std::string bytes = stream.substr(0, 5) + "GAP" + stream.substr(5);
  EXPECT_EQ(walked(bytes, {{0, 5}, {8, static_cast<long long>(stream.size()) - 5}}),
            (std::vector<std::string>{"E0@2", "FE@10"}));
}

}  // namespace
