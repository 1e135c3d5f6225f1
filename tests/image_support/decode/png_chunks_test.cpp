// The walk over a PNG-family stream's chunks that every reader of the
// family makes.
#include "formats/png_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_source.h"

namespace {

std::string big32_of(std::uint32_t value) {
  return {static_cast<char>(value >> 24U), static_cast<char>(value >> 16U),
          static_cast<char>(value >> 8U), static_cast<char>(value)};
}

// A chunk of `data`, its CRC left as zeros: the walk reads none.
std::string chunk(const std::string& type, const std::string& data) {
  return big32_of(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
}

// The types walked, and where each chunk starts.
std::vector<std::string> walked(const std::string& bytes) {
  ImageSource source = memory_source(bytes.data(), bytes.size());
  std::vector<std::string> types;
  for (const PngChunk& each : PngChunks(source)) {
    types.push_back(std::string(each.type, each.type + 4) + "@" + std::to_string(each.at));
  }
  return types;
}

TEST(PngChunks, EachWholeHeaderIsWalkedInOrderAndTheWalkEndsAtTheFirstThatIsNot) {
  const std::string signature = "\x89PNG\r\n\x1A\n";
  const std::string sound =
      signature + chunk("IHDR", std::string(13, '\0')) + chunk("IDAT", "xy") + chunk("IEND", "");
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> types;
  } cases[] = {
      {"sound", sound, {"IHDR@8", "IDAT@33", "IEND@47"}},
      // The last header cut: it is not walked.
      {"cut header", sound.substr(0, sound.size() - 1), {"IHDR@8", "IDAT@33"}},
      // A length past the end: its header is walked, and nothing after.
      {"data past the end",
       signature + chunk("IHDR", std::string(13, '\0')) + big32_of(0xFFFFFFFFU) + "IDATxy" +
           chunk("IEND", ""),
       {"IHDR@8", "IDAT@33"}},
      {"signature alone", signature, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(c.bytes), c.types);
  }
}

}  // namespace
