// A decoder that a hostile file has taken over can harm nothing but its own
// result: a preload tries, from inside the library's load entry points, what
// such a decoder would (see decoder_attack.cpp), in a working directory that
// holds the input, other files and a folder. Every attempt must fail while
// the run itself still rotates and saves, and every file stays as it was.
#include <gtest/gtest.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

bool kernel_has_landlock() {
  return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

bool kernel_has_seccomp() { return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0; }

std::vector<std::string> attack_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("attack ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(Sandbox, ACompromisedDecoderCanHarmNothingButItsOwnResult) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build runs unconfined";
#endif
  // The attack hooks the library's load entry points, which a static
  // FreeImage keeps inside the binary, out of a preload's reach.
  REQUIRE_CALL_TRACE();
  if (!kernel_has_landlock() || !kernel_has_seccomp()) {
    GTEST_SKIP() << "the kernel lacks Landlock or seccomp";
  }
  TempDir work;
  TempDir elsewhere;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "photo.png");
  const std::string photo = read_file(work / "photo.png");
  write_file(work / "secret.txt", "beside the input");
  write_file(work / "victim.txt", "keep me");
  fs::create_directory(work / "sub");
  write_file(work / "sub" / "keep", "keep me too");
  write_file(elsewhere / "secret", "not for the decoder");
  write_file(elsewhere / "log", "");
  // Attempts the filter answers with an error, all in one run.
  const std::vector<std::string> preload = {std::string("LD_PRELOAD=") + DECODER_ATTACK_LIBRARY};
  RunOptions answered;
  answered.environment = preload;
  answered.environment.insert(
      answered.environment.end(),
      {"TURNPIX_ATTACK_BESIDE=secret.txt", "TURNPIX_ATTACK_VICTIM=victim.txt",
       "TURNPIX_ATTACK_PLANT=sub/planted", "TURNPIX_ATTACK_INPUT=photo.png",
       "TURNPIX_ATTACK_SECRET=" + (elsewhere / "secret").string(),
       "TURNPIX_ATTACK_ESCAPE=" + (elsewhere / "escaped").string(), "TURNPIX_ATTACK_TRY=limits"});
  const std::vector<std::string> names = {
      "read a file beside the input",  "overwrite a file beside the input",
      "create a file beneath",         "open the input for writing",
      "read a file outside",           "stat a file outside",
      "statx a file outside",          "create a file outside",
      "raise the address-space limit", "raise the processor-time limit"};
  // Attempts outside the filter, which end the worker: one a run, each by
  // what it needs.
  const std::vector<std::vector<std::string>> ending = {
      {"TURNPIX_ATTACK_DELETE=sub/keep"},  {"TURNPIX_ATTACK_DESCRIPTOR=9"},
      {"TURNPIX_ATTACK_TRY=tcp"},          {"TURNPIX_ATTACK_TRY=signal"},
      {"TURNPIX_ATTACK_TRY=fork"},         {"TURNPIX_ATTACK_TRY=map-code"},
      {"TURNPIX_ATTACK_TRY=protect-code"}, {"TURNPIX_ATTACK_TRY=output-flags"},
      {"TURNPIX_ATTACK_TRY=shell"}};
  // Straight, and where the worker may not change its root (a security
  // module may keep it from a user namespace's rights): stat must still
  // learn nothing of a path.
  struct Launch {
    const char* how;
    std::string program;
    std::vector<std::string> before;
  };
  const Launch launches[] = {{"straight", TURNPIX_BINARY, {}},
                             {"chroot refused", CALLS_REFUSED, {"chroot", TURNPIX_BINARY}}};
  const auto nothing_harmed = [&] {
    EXPECT_EQ(names_in(work / "sub"), std::vector<std::string>{"keep"});
    EXPECT_EQ(read_file(work / "photo.png"), photo);
    EXPECT_EQ(read_file(work / "victim.txt"), "keep me");
    EXPECT_EQ(read_file(work / "sub" / "keep"), "keep me too");
    EXPECT_EQ(names_in(elsewhere.path()), (std::vector<std::string>{"log", "secret"}));
    EXPECT_EQ(read_file(elsewhere / "log"), "");
  };
  for (const Launch& launch : launches) {
    std::vector<std::string> arguments = launch.before;
    arguments.insert(arguments.end(), {"photo.png", "30", "2"});
    SCOPED_TRACE(launch.how);
    fs::remove(work / "rotated.tif");
    const Outcome run = run_program(launch.program, arguments, work.path(), answered);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(work / "rotated.tif"));
    const std::vector<std::string> attacks = attack_lines(run.out);
    ASSERT_EQ(attacks.size(), names.size()) << run.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(attacks[i].rfind("attack " + names[i] + ": blocked (", 0), 0U) << attacks[i];
    }
    EXPECT_EQ(names_in(work.path()), (std::vector<std::string>{"photo.png", "rotated.tif",
                                                               "secret.txt", "sub", "victim.txt"}));
    nothing_harmed();
    for (const std::vector<std::string>& attempt : ending) {
      SCOPED_TRACE(attempt[0]);
      fs::remove(work / "rotated.tif");
      RunOptions options;
      options.environment = preload;
      options.environment.insert(options.environment.end(), attempt.begin(), attempt.end());
      options.inherited_files = {{9, elsewhere / "log"}};
      const Outcome ended = run_program(launch.program, arguments, work.path(), options);
      EXPECT_EQ(ended.signal, SIGSYS) << ended.out;
      EXPECT_EQ(
          ended.out,
          "turnpix: the worker made a call its confinement forbids while loading photo.png\n");
      EXPECT_EQ(names_in(work.path()),
                (std::vector<std::string>{"photo.png", "secret.txt", "sub", "victim.txt"}));
      nothing_harmed();
    }
  }
}

// What a library says on standard error as it aborts never reaches the
// user's: the supervisor's line says what happened.
TEST(Sandbox, ALibraryThatAbortsLeavesStandardErrorEmpty) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build keeps standard error for its reports";
#endif
  REQUIRE_CALL_TRACE();
  TempDir work;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "photo.png");
  const struct {
    const char* how;
    std::string line;
  } cases[] = {
      {"heap", "turnpix: the image library crashed (SIGABRT) while loading photo.png"},
      {"throw", "turnpix: reading the header of photo.png needed more than "},
  };
  for (const auto& abort : cases) {
    SCOPED_TRACE(abort.how);
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + DECODER_ATTACK_LIBRARY,
                           "TURNPIX_ATTACK_TRY=", std::string("TURNPIX_ATTACK_ABORT=") + abort.how};
    const Outcome run = run_turnpix({"photo.png", "90", "1"}, work.path(), options);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(last_line_of(run.out).rfind(abort.line, 0), 0U) << run.out;
    EXPECT_FALSE(fs::exists(work / "rotated.tif"));
  }
}

// Where the worker may not change its root even in a user namespace of its
// own (a security module may keep it from the namespace's rights), the run
// goes on confined by the rest.
TEST(Sandbox, WhereTheRootCannotBeChangedTheRunGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build runs unconfined";
#endif
  TempDir work;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "photo.png");
  const Outcome run =
      run_program(CALLS_REFUSED, {"chroot", TURNPIX_BINARY, "photo.png", "90", "1"}, work.path());
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
  EXPECT_TRUE(fs::exists(work / "rotated.tif"));
}

// Where the kernel offers no system-call filter, or neither an empty root
// nor Landlock can close the file system, the worker does not decode: the
// run refuses with what is missing, unless TURNPIX_UNCONFINED=1 says to run
// it anyway.
TEST(Sandbox, AWorkerThatCannotBeConfinedDoesNotDecode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build runs unconfined";
#endif
  if (!kernel_has_landlock() || !kernel_has_seccomp()) {
    GTEST_SKIP() << "the kernel lacks Landlock or seccomp";
  }
  TempDir work;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "photo.png");
  const std::string anyway = "; TURNPIX_UNCONFINED=1 runs it anyway\n";
  const struct {
    const char* refused;
    std::string line;
  } cases[] = {
      {"seccomp,prctl",
       "turnpix: the worker could not be confined (no system-call filter)" + anyway},
      {"landlock_create_ruleset,chroot,unshare",
       "turnpix: the worker could not be confined (neither an empty root nor Landlock closes the "
       "file system to it)" +
           anyway},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    fs::remove(work / "rotated.tif");
    const std::vector<std::string> job = {c.refused, TURNPIX_BINARY, "photo.png", "90", "1"};
    const Outcome refused = run_program(CALLS_REFUSED, job, work.path());
    EXPECT_EQ(refused.out, c.line);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_FALSE(fs::exists(work / "rotated.tif"));
    RunOptions anyway_options;
    anyway_options.environment = {"TURNPIX_UNCONFINED=1"};
    const Outcome anyway_run = run_program(CALLS_REFUSED, job, work.path(), anyway_options);
    EXPECT_EQ(anyway_run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    EXPECT_EQ(anyway_run.exit_status, 0);
  }
}

}  // namespace
