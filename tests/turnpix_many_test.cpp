// turnpix-many, installed as it would be: the script and turnpix side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class TurnpixMany : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(TURNPIX_MANY_SCRIPT, bin_ / "turnpix-many");
    fs::create_symlink(TURNPIX_BINARY, bin_ / "turnpix");
    fs::create_directory(work_ / "in");
    save_image(make_pattern_image(6, 4).get(), FIF_PNG, work_ / "in" / "a.png");
    save_image(make_pattern_image(5, 3).get(), FIF_JPEG, work_ / "in" / "b.jpg");
  }

  Outcome many(const std::vector<std::string>& arguments) {
    return run_program((bin_ / "turnpix-many").string(), arguments, work_.path());
  }

  TempDir bin_;
  TempDir work_;
};

TEST_F(TurnpixMany, RotatesEachInputIntoTheOutputDirectoryAndNamesEachFailure) {
  write_file(work_ / "in" / "c.png", "not an image");
  save_image(make_image_of_depth(5, 3, 16).get(), FIF_BMP, work_ / "in" / "d.bmp");
  const Outcome run =
      many({"90", "1", "-o", "out", "in/a.png", "in/b.jpg", "in/c.png", "in/d.bmp"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("turnpix-many: in/c.png: Could not load "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("turnpix-many: in/d.bmp: FreeImage_RotateClassic could not rotate this "
                         "16-bit image\n"),
            std::string::npos)
      << run.err;
  // The results, and nothing left behind: no working directories, no stray output.
  EXPECT_EQ(names_in(work_ / "out"), (std::set<std::string>{"a.tif", "b.tif"}));
  EXPECT_EQ(names_in(work_.path()), (std::set<std::string>{"in", "out"}));
  Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "out" / "a.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(rotated.get()), 4U);
}

TEST_F(TurnpixMany, PassesTheArgumentsOnAsGiven) {
  // Each result is what turnpix itself writes for the same arguments.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-90", "1"}, {"30", "2", "0"}, {"30", "2", "1"}, {"30", "2"}}) {
    std::vector<std::string> batch = arguments;
    batch.insert(batch.end(), {"-j", "1", "-o", "out", "in/a.png"});
    const Outcome run = many(batch);
    EXPECT_EQ(run.exit_status, 0) << run.err;

    TempDir alone;
    std::vector<std::string> single{(work_ / "in" / "a.png").string()};
    single.insert(single.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(run_turnpix(single, alone.path()).exit_status, 0);
    EXPECT_EQ(read_file(work_ / "out" / "a.tif"), read_file(alone / "rotated.tif"))
        << arguments.size() << " arguments, from " << arguments[0];
  }
}

TEST_F(TurnpixMany, RefusesACommandLineItCannotCarryOut) {
  const std::string usage =
      "Usage: turnpix-many [-j JOBS] ANGLE FUNCTION [MASK] -o OUTDIR FILE...\n";
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"90", "1", "in/a.png"},
      {"90", "-o", "out", "in/a.png"},
      {"90", "1", "-o", "out"},
      {"90", "1", "1", "1", "-o", "out", "in/a.png"},
      {"90", "1", "-o"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    const Outcome run = many(arguments);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, usage);
  }
  Outcome run = many({"90", "1", "-j", "0", "-o", "out", "in/a.png"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "turnpix-many: -j wants a positive number\n");

  fs::create_directory(work_ / "other");
  fs::copy_file(work_ / "in" / "a.png", work_ / "other" / "a.gif");
  run = many({"90", "1", "-o", "out", "in/a.png", "other/a.gif"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "turnpix-many: inputs with the same name would write the same output: a\n");
  EXPECT_FALSE(fs::exists(work_ / "out"));
}

}  // namespace
