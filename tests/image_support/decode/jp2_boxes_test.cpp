// The walk over a JP2 file's boxes, and a superbox's, that every reader of
// the format makes.
#include "formats/jp2_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_source.h"

namespace {

std::string big32_of(std::uint32_t value) {
  return {static_cast<char>(value >> 24U), static_cast<char>(value >> 16U),
          static_cast<char>(value >> 8U), static_cast<char>(value)};
}

std::string box(const std::string& type, const std::string& contents) {
  return big32_of(static_cast<std::uint32_t>(contents.size() + 8)) + type + contents;
}

// Each box walked: its type, where it starts, its contents and its end;
// the first superbox's boxes after a "/".
std::vector<std::string> walked(const std::string& bytes) {
  ImageSource source = memory_source(bytes.data(), bytes.size());
  std::vector<std::string> boxes;
  const auto name = [](const Jp2Box& each) {
    return std::string(each.type, each.type + 4) + "@" + std::to_string(each.at) + "+" +
           std::to_string(each.contents) + ".." + std::to_string(each.end);
  };
  for (const Jp2Box& each : Jp2Boxes(source)) {
    boxes.push_back(name(each));
    if (!each.is("jp2h")) continue;
    for (const Jp2Box& inside : Jp2Boxes(source, each)) boxes.push_back("/" + name(inside));
  }
  return boxes;
}

TEST(Jp2Boxes, EachBoxIsWalkedInOrderAndAnyThatSaysMoreThanIsLeftIsCutAndTheLast) {
  const std::string signature = box("jP  ", "\r\n\x87\n");
  const std::string header = box("jp2h", box("ihdr", std::string(14, 'h')) + box("colr", "c"));
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> boxes;
  } cases[] = {
      {"sound",
       signature + header + box("jp2c", "cs"),
       {"jP  @0+8..12", "jp2h@12+20..51", "/ihdr@20+28..42", "/colr@42+50..51", "jp2c@51+59..61"}},
      // Inside a superbox, its end is the end: a box that says more is cut there.
      {"inner box past its superbox",
       box("jp2h", big32_of(100) + "ihdr" + "abcd") + box("jp2c", ""),
       {"jp2h@0+8..20", "/ihdr@8+16..20", "jp2c@20+28..28"}},
      {"64-bit length",
       big32_of(1) + "xml " + std::string(4, '\0') + big32_of(18) + "ab",
       {"xml @0+16..18"}},
      {"zero length runs to the end",
       signature + big32_of(0) + "jp2c" + "abc",
       {"jP  @0+8..12", "jp2c@12+20..23"}},
      // A length shorter than its header ends the walk: it cannot loop.
      {"length below the header",
       signature + big32_of(4) + "free" + box("jp2c", ""),
       {"jP  @0+8..12"}},
      {"cut header", signature + big32_of(20) + "jp", {"jP  @0+8..12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(c.bytes), c.boxes);
  }
}

}  // namespace
