// What each argument list asks for: a rotation, the usage line, or a refused
// argument, decided before the input is looked at.
#include "rotation_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

const std::string usage =
    "Usage : turnpix <input file name> <angle in degrees> \t\t\t\t\t\t\t   "
    "<rotation function (1 or 2)> <rotation mask (0 or 1)>\n";
const std::string bad_angle = "The second parameter must be a value\n";
const std::string bad_function = "The third parameter must be 1 or 2\n";
const std::string bad_mask = "The fourth parameter must be 0 or 1\n";

// What a case expects: a refusal's line and status, or a rotation.
struct Expected {
  std::string line;
  int status = 0;
  std::int32_t angle = 0;
  bool classic = false;
  bool use_mask = false;
};

Expected refused(const std::string& line) { return {line, -1}; }
Expected classic(std::int32_t angle) { return {"", 0, angle, true, true}; }
Expected classic_without_mask(std::int32_t angle) { return {"", 0, angle, true, false}; }
Expected extended(std::int32_t angle, bool use_mask) { return {"", 0, angle, false, use_mask}; }

struct Case {
  std::vector<std::string> arguments;
  Expected expected;
};

TEST(ReadRotationRequest, EachArgumentListAsksForWhatItSays) {
  const Case cases[] = {
      // fewer than three arguments
      {{}, {usage, 0}},
      {{"in.png"}, {usage, 0}},
      {{"in.png", "90"}, {usage, 0}},
      {{"", ""}, {usage, 0}},
      // the angle: read by its leading integer, never 0
      {{"in.png", "0", "1"}, refused(bad_angle)},
      {{"in.png", "-0", "1"}, refused(bad_angle)},
      {{"in.png", "abc", "1"}, refused(bad_angle)},
      {{"in.png", "", "1"}, refused(bad_angle)},
      {{"in.png", "0", "3", "7"}, refused(bad_angle)},
      {{"missing.png", "0", "1"}, refused(bad_angle)},
      {{"in.png", "45deg", "1"}, classic(45)},
      {{"in.png", "+30", "1"}, classic(30)},
      {{"in.png", " -90", "1"}, classic(-90)},
      {{"in.png", "360", "1"}, classic(360)},
      {{"in.png", "99999999999", "1"}, classic(2147483647)},
      {{"in.png", "-99999999999", "1"}, classic(-2147483647 - 1)},
      // the rotation function
      {{"in.png", "90", "2x"}, extended(90, true)},
      {{"in.png", "90", "3"}, refused(bad_function)},
      {{"in.png", "90", "0"}, refused(bad_function)},
      {{"in.png", "90", "x"}, refused(bad_function)},
      {{"in.png", "90", "-1"}, refused(bad_function)},
      {{"in.png", "90", "4294967297"}, refused(bad_function)},
      {{"in.png", "90", "3", "9"}, refused(bad_function)},
      // the mask, read only when it is the fourth and last argument
      {{"in.png", "90", "2"}, extended(90, true)},
      {{"in.png", "90", "2", "1"}, extended(90, true)},
      {{"in.png", "90", "2", "01"}, extended(90, true)},
      {{"in.png", "90", "2", "0"}, extended(90, false)},
      {{"in.png", "90", "2", "abc"}, extended(90, false)},
      {{"in.png", "90", "2", "0x1"}, extended(90, false)},
      {{"in.png", "90", "2", ""}, extended(90, false)},
      {{"in.png", "90", "2", "2"}, refused(bad_mask)},
      {{"in.png", "90", "2", "-1"}, refused(bad_mask)},
      {{"in.png", "90", "2", "4294967296"}, refused(bad_mask)},
      {{"in.png", "90", "1", "2"}, refused(bad_mask)},
      {{"in.png", "90", "1", "0"}, classic_without_mask(90)},
      {{"in.png", "90", "2", "9", "x"}, extended(90, true)},
      {{"in.png", "90", "2", "0", "0"}, extended(90, true)},
      // refusals come before the input is looked at
      {{"missing.png", "90", "2", "5"}, refused(bad_mask)},
  };

  for (const Case& c : cases) {
    std::string shown;
    std::vector<const char*> argv{"turnpix"};
    for (const std::string& argument : c.arguments) {
      shown += " [" + argument + "]";
      argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    SCOPED_TRACE("arguments:" + shown);

    const auto read = read_rotation_request(static_cast<int>(argv.size() - 1), argv.data());
    if (!c.expected.line.empty()) {
      const auto* refusal = std::get_if<Refusal>(&read);
      ASSERT_NE(refusal, nullptr);
      EXPECT_EQ(refusal->line, c.expected.line);
      EXPECT_EQ(refusal->status, c.expected.status);
      continue;
    }
    const auto* request = std::get_if<RotationRequest>(&read);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->input_path, argv[1]);
    EXPECT_EQ(request->angle, c.expected.angle);
    EXPECT_EQ(request->classic, c.expected.classic);
    EXPECT_EQ(request->use_mask, c.expected.use_mask);
  }
}

}  // namespace
