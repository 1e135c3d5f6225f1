// The command line as a user types it reaches the run as it was read: the
// usage line and each refused argument print their line, end as they should,
// and touch neither the library nor the working directory; a request runs.
// What each argument list asks for is the unit test's business.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace {

struct Case {
  std::vector<std::string> arguments;
  std::string printed;
  int exit_status;
};

TEST(CommandLine, ReachesTheRunAsItWasRead) {
  REQUIRE_CALL_TRACE();
  constexpr int refused = 255;  // the tool's -1, as the parent sees it
  const Case refusals[] = {
      {{"in.png", "90"},
       "Usage : turnpix <input file name> <angle in degrees> \t\t\t\t\t\t\t   "
       "<rotation function (1 or 2)> <rotation mask (0 or 1)>\n",
       0},
      {{"in.png", "0", "1"}, "The second parameter must be a value\n", refused},
      {{"in.png", "90", "3"}, "The third parameter must be 1 or 2\n", refused},
      {{"in.png", "90", "2", "5"}, "The fourth parameter must be 0 or 1\n", refused},
  };
  TempDir work;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "in.png");
  write_file(work / "rotated.tif", "an earlier result");
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.printed);
    TempDir trace_dir;
    RunOptions options;
    options.trace = trace_dir / "calls";
    const Outcome run = run_turnpix(c.arguments, work.path(), options);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_trace(options.trace),
              std::vector<std::string>{"FreeImage_SetOutputMessage(sink)"});
    EXPECT_EQ(read_file(work / "rotated.tif"), "an earlier result");
  }

  const Outcome run = run_turnpix({"in.png", "-90", "2", "0"}, work.path());
  EXPECT_EQ(run.out, "Using FreeImage_RotateEx, angle = -90, mask = FALSE\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(read_file(work / "rotated.tif"), "an earlier result");
}

}  // namespace
