// A run ends in seconds, whatever its decoder does: a decoder caught in a
// loop, asleep, or taking more memory than its image needs is stopped by
// the budget its claim gives, with one line from the supervisor; nothing is
// written and an earlier result stays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace {

class Budget : public ::testing::Test {
 protected:
  void SetUp() override {
    save_image(make_pattern_image(24, 16).get(), FIF_PNG, work_ / "in.png");
    write_file(work_ / "rotated.tif", "an earlier result");
  }

  TempDir work_;
  TempDir trace_dir_;
};

struct Misbehaviour {
  const char* what;
  const char* variable;  // the tracer's, NAME:AMOUNT
  const char* where;     // the library call it happens in
  const char* line;      // the supervisor's
};

// At a fifth of the budget a 24 x 16 image has 1 s of processor time and 4 s
// of wall-clock time; the memory it may take is far below 512 MiB.
TEST_F(Budget, ADecoderThatSpinsSleepsOrTakesTooMuchIsStoppedWithOneLine) {
  REQUIRE_CALL_TRACE();
  const Misbehaviour cases[] = {
      {"spins in the header's read", "TURNPIX_TRACE_SPIN", "FreeImage_LoadFromHandle:30",
       "turnpix: loading in.png took more than 1 s of processor time; stopped"},
      {"sleeps in the header's read", "TURNPIX_TRACE_PAUSE", "FreeImage_LoadFromHandle:30",
       "turnpix: loading in.png took more than 4 s; stopped"},
      {"spins in the rotation", "TURNPIX_TRACE_SPIN", "FreeImage_RotateEx:30",
       "turnpix: rotating in.png took more than 1 s of processor time; stopped"},
      {"takes 512 MiB in the header's read", "TURNPIX_TRACE_ALLOCATE",
       "FreeImage_LoadFromHandle:512",
       "turnpix: reading the header of in.png needed more than 13 MiB; stopped"},
      {"takes 512 MiB in the rotation", "TURNPIX_TRACE_ALLOCATE", "FreeImage_RotateEx:512",
       "turnpix: rotating in.png needed more memory than the 7 MiB its claim of 24 x 16 pixels "
       "of 24 bits allows; stopped"},
  };
  for (const Misbehaviour& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime brings its own allocator, which nothing counts.
    if (std::string(c.variable) == "TURNPIX_TRACE_ALLOCATE") continue;
#endif
    RunOptions options;
    options.trace = trace_dir_ / "calls";
    options.environment = {"TURNPIX_BUDGET=0.2", std::string(c.variable) + "=" + c.where};
    options.time_limit = 20;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_turnpix({"in.png", "30", "2"}, work_.path(), options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.exit_status, 1) << run.out;
    EXPECT_EQ(last_line_of(run.out), c.line) << run.out;
    EXPECT_LT(seconds, 6.0);
    EXPECT_EQ(read_file(work_ / "rotated.tif"), "an earlier result");
    EXPECT_EQ(names_in(work_.path()), (std::vector<std::string>{"in.png", "rotated.tif"}));
  }
}

// The budget's scale raises it: the same decoder, given more time than it
// takes, finishes its work.
TEST_F(Budget, AScaledBudgetLetsASlowDecoderFinish) {
  REQUIRE_CALL_TRACE();
  RunOptions options;
  options.trace = trace_dir_ / "calls";
  options.environment = {"TURNPIX_BUDGET=3", "TURNPIX_TRACE_SPIN=FreeImage_LoadFromHandle:6"};
  options.time_limit = 30;
  const Outcome run = run_turnpix({"in.png", "30", "2"}, work_.path(), options);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(last_line_of(run.out), "Using FreeImage_RotateEx, angle = 30, mask = TRUE");
}

}  // namespace
