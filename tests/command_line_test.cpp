// The command line as a user types it: what each argument list prints, how
// the run ends, and whether rotated.tif is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace {

const std::string usage =
    "Usage : turnpix <input file name> <angle in degrees> \t\t\t\t\t\t\t   "
    "<rotation function (1 or 2)> <rotation mask (0 or 1)>\n";
const std::string bad_angle = "The second parameter must be a value\n";
const std::string bad_function = "The third parameter must be 1 or 2\n";
const std::string bad_mask = "The fourth parameter must be 0 or 1\n";
constexpr int refused = 255;  // the tool's -1, as the parent sees it

std::string classic(const std::string& angle) {
  return "Using FreeImage_RotateClassic, angle = " + angle + "\n";
}
std::string extended(const std::string& angle, const std::string& mask) {
  return "Using FreeImage_RotateEx, angle = " + angle + ", mask = " + mask + "\n";
}

struct Case {
  std::vector<std::string> arguments;
  std::string printed;
  int exit_status;
};

TEST(CommandLine, EachArgumentListPrintsAndEndsAsExpected) {
  const Case cases[] = {
      // fewer than three arguments
      {{}, usage, 0},
      {{"in.png"}, usage, 0},
      {{"in.png", "90"}, usage, 0},
      {{"", ""}, usage, 0},
      // the angle: read by its leading integer, never 0
      {{"in.png", "0", "1"}, bad_angle, refused},
      {{"in.png", "-0", "1"}, bad_angle, refused},
      {{"in.png", "abc", "1"}, bad_angle, refused},
      {{"in.png", "", "1"}, bad_angle, refused},
      {{"in.png", "0", "3", "7"}, bad_angle, refused},
      {{"missing.png", "0", "1"}, bad_angle, refused},
      {{"in.png", "45deg", "1"}, classic("45"), 0},
      {{"in.png", "+30", "1"}, classic("30"), 0},
      {{"in.png", " -90", "1"}, classic("-90"), 0},
      {{"in.png", "360", "1"}, classic("360"), 0},
      {{"in.png", "99999999999", "1"}, classic("2147483647"), 0},
      {{"in.png", "-99999999999", "1"}, classic("-2147483648"), 0},
      // the rotation function
      {{"in.png", "90", "2x"}, extended("90", "TRUE"), 0},
      {{"in.png", "90", "3"}, bad_function, refused},
      {{"in.png", "90", "0"}, bad_function, refused},
      {{"in.png", "90", "x"}, bad_function, refused},
      {{"in.png", "90", "-1"}, bad_function, refused},
      {{"in.png", "90", "4294967297"}, bad_function, refused},
      {{"in.png", "90", "3", "9"}, bad_function, refused},
      // the mask, read only when it is the fourth and last argument
      {{"in.png", "90", "2"}, extended("90", "TRUE"), 0},
      {{"in.png", "90", "2", "1"}, extended("90", "TRUE"), 0},
      {{"in.png", "90", "2", "01"}, extended("90", "TRUE"), 0},
      {{"in.png", "90", "2", "0"}, extended("90", "FALSE"), 0},
      {{"in.png", "90", "2", "abc"}, extended("90", "FALSE"), 0},
      {{"in.png", "90", "2", "0x1"}, extended("90", "FALSE"), 0},
      {{"in.png", "90", "2", ""}, extended("90", "FALSE"), 0},
      {{"in.png", "90", "2", "2"}, bad_mask, refused},
      {{"in.png", "90", "2", "-1"}, bad_mask, refused},
      {{"in.png", "90", "2", "4294967296"}, bad_mask, refused},
      {{"in.png", "90", "1", "2"}, bad_mask, refused},
      {{"in.png", "90", "1", "0"}, classic("90"), 0},
      {{"in.png", "90", "2", "9", "x"}, extended("90", "TRUE"), 0},
      {{"in.png", "90", "2", "0", "0"}, extended("90", "TRUE"), 0},
      // refusals come before the input is looked at
      {{"missing.png", "90", "2", "5"}, bad_mask, refused},
  };

  TempDir source;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, source / "in.png");
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    SCOPED_TRACE("arguments:" + shown);

    TempDir work;
    std::filesystem::copy_file(source / "in.png", work / "in.png");
    const Outcome run = run_turnpix(c.arguments, work.path());
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::filesystem::exists(work / "rotated.tif"),
              c.exit_status == 0 && c.printed != usage);
  }
}

}  // namespace
