// The README's Slurm job array, submitted to a one-node Slurm that
// tools/slurm-try brings up on this machine for the purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_turnpix.h"
#include "test_support.h"

namespace {

constexpr int skipped = 77;  // tools/slurm-try's word for "cannot run here"

TEST(Cluster, ASlurmJobArrayRotatesEveryFileAsADirectRunWould) {
  TempDir photos;
  for (const std::string name : {"harbour", "market", "bridge"}) {
    save_image(make_pattern_image(48, 32).get(), FIF_JPEG, photos / (name + ".jpg"));
  }
  RunOptions options;
  // Up to 20 s to come up, 65 s for the array, 10 s to stop.
  options.time_limit = 180;
  const std::string bindir = std::filesystem::path(TURNPIX_BINARY).parent_path().string();
  const Outcome run = run_program("/bin/sh", {SLURM_TRY_SCRIPT, photos.path().string(), bindir},
                                  photos.path(), options);
  if (run.exit_status == skipped) GTEST_SKIP() << run.out;
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("slurm-try: every output is what a direct run writes"), std::string::npos)
      << run.out << run.err;
}

}  // namespace
