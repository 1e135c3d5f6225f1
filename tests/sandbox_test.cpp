// A decoder that a hostile file has taken over can do no more than the run
// needs: a preload tries, from inside FreeImage_Load, what such a decoder
// would (see decoder_attack.cpp); every attempt must fail while the run
// itself still rotates and saves.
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

std::vector<std::string> attack_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("attack ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(Sandbox, EveryAttemptOfACompromisedDecoderFailsAndTheRunStillRotates) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build runs unconfined";
#endif
  if (!kernel_has_landlock() || !kernel_has_seccomp()) {
    GTEST_SKIP() << "the kernel lacks Landlock or seccomp";
  }
  TempDir work;
  TempDir elsewhere;
  save_image(make_pattern_image(5, 3).get(), FIF_PNG, work / "in.png");
  write_file(elsewhere / "secret", "not for the decoder");
  RunOptions options;
  options.environment = {"LD_PRELOAD=" DECODER_ATTACK_LIBRARY,
                         "TURNPIX_ATTACK_SECRET=" + (elsewhere / "secret").string(),
                         "TURNPIX_ATTACK_ESCAPE=" + (elsewhere / "escaped").string()};
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"in.png", "90", "1"}, {"in.png", "30", "2"}}) {
    fs::remove(work / "rotated.tif");
    const Outcome run = run_program(TURNPIX_BINARY, job, work.path(), options);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(work / "rotated.tif"));
    const std::vector<std::string> attacks = attack_lines(run.err);
    const std::vector<std::string> names = {"read another file",
                                            "create a file outside the working directory",
                                            "open a TCP socket", "fork", "run a shell"};
    ASSERT_EQ(attacks.size(), names.size()) << run.err;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(attacks[i].rfind("attack " + names[i] + ": blocked (", 0), 0U) << attacks[i];
    }
    EXPECT_FALSE(fs::exists(elsewhere / "escaped"));
  }
}

}  // namespace
