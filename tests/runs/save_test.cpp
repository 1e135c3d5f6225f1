// How rotated.tif is written: whole or not at all. A failed, limited or
// interrupted save and a crash inside the library each leave an earlier
// rotated.tif exactly as it was and no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string earlier = "an earlier result";

// The library may report the failure in its frame before the tool's own line.
void expect_save_failure(const std::string& out, const std::string& reason) {
  const std::string first = "Using FreeImage_RotateClassic, angle = 90\n";
  const std::string last = "Could not save rotated.tif: " + reason + "\n";
  EXPECT_EQ(out.substr(0, first.size()), first) << out;
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
}

// A 24-bit picture of noise, which compresses badly: its TIFF is large.
Image make_noise_image(unsigned width, unsigned height) {
  Image image(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24));
  unsigned state = 12345;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width * 3; ++x) {
      state = state * 1103515245U + 12345U;
      line[x] = static_cast<BYTE>(state >> 16);
    }
  }
  return image;
}

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    save_image(make_pattern_image(5, 3).get(), FIF_PNG, work_ / "in.png");
    // 256 x 256 fills the small file system of the full-disk case at a strip
    // boundary, where the library reports every strip after it.
    save_image(make_noise_image(256, 256).get(), FIF_PNG, inputs_ / "noise.png");
    write_file(work_ / "rotated.tif", earlier);
  }

  // The earlier result is still there, byte for byte, and nothing else is new.
  void expect_earlier_result_intact(const std::vector<std::string>& others = {"in.png"}) {
    EXPECT_EQ(read_file(work_ / "rotated.tif"), earlier);
    std::vector<std::string> expected = others;
    expected.emplace_back("rotated.tif");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(work_.path()), expected);
  }

  TempDir work_;
  TempDir inputs_;
  TempDir trace_dir_;
};

TEST_F(Save, AFileSizeLimitFailsTheSaveWithTheSystemsReason) {
  RunOptions options;
  options.file_size_limit = 20000;
  const Outcome run =
      run_turnpix({(inputs_ / "noise.png").string(), "90", "1"}, work_.path(), options);
  expect_save_failure(run.out, "File too large");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  expect_earlier_result_intact();
}

TEST_F(Save, AnOutputNameHeldByADirectoryIsReported) {
  fs::remove(work_ / "rotated.tif");
  fs::create_directory(work_ / "rotated.tif");
  const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path());
  EXPECT_EQ(
      run.out,
      "Using FreeImage_RotateClassic, angle = 90\nCould not save rotated.tif: Is a directory\n");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_TRUE(fs::is_directory(work_ / "rotated.tif"));
  EXPECT_EQ(names_in(work_.path()), (std::vector<std::string>{"in.png", "rotated.tif"}));
}

TEST_F(Save, AnUnwritableDirectoryFailsTheSaveWithTheSystemsReason) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory; see the read-only mount";
  fs::permissions(work_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path());
  fs::permissions(work_.path(), fs::perms::owner_all);
  expect_save_failure(run.out, "Permission denied");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  expect_earlier_result_intact();
}

// A full and a read-only file system, each a small tmpfs mounted over the work
// directory in a mount namespace of the run's own.
TEST_F(Save, AFullOrReadOnlyFileSystemFailsTheSaveWithTheSystemsReason) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0) {
    GTEST_SKIP() << "mounting a small file system needs root and unshare";
  }
  // After the run, the script prints the directory and the earlier result,
  // which go with the mount when it ends.
  const std::string script =
      "dir=$1; input=$2; remount=$3; shift 3\n"
      "mount -t tmpfs -o size=64k tmpfs \"$dir\" || exit 77\n"
      "cd \"$dir\" && printf '%s' '" +
      earlier +
      "' > rotated.tif\n"
      "[ -z \"$remount\" ] || mount -o remount,ro \"$dir\" || exit 77\n"
      "\"$@\" \"$input\" 90 1\n"
      "echo \"status $?\"; ls -A; cat rotated.tif\n";
  struct Case {
    std::string remount;
    std::string reason;
  };
  for (const Case& c : {Case{"", "No space left on device"}, Case{"ro", "Read-only file system"}}) {
    SCOPED_TRACE(c.reason);
    std::vector<std::string> arguments{
        "-m",     "sh", "-c", script, "sh", work_.path().string(), (inputs_ / "noise.png").string(),
        c.remount};
    for (const std::string& word : turnpix_command()) arguments.push_back(word);
    const Outcome run = run_program("/usr/bin/unshare", arguments, inputs_.path());
    if (run.exit_status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << run.err;
    const std::string after = "\nstatus 1\nrotated.tif\n" + earlier;
    ASSERT_GE(run.out.size(), after.size());
    EXPECT_EQ(run.out.substr(run.out.size() - after.size()), after) << run.out;
    expect_save_failure(run.out.substr(0, run.out.size() - after.size() + 1), c.reason);
    // The reason, and at most the library's first word on the failed write.
    std::size_t frames = 0;
    for (std::size_t at = run.out.find("\n*** "); at != std::string::npos;
         at = run.out.find("\n*** ", at + 1)) {
      ++frames;
    }
    EXPECT_LE(frames, 1U) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(Save, TheResultReplacesASymbolicLinkAndTakesItsModeFromTheUmask) {
  fs::remove(work_ / "rotated.tif");
  write_file(inputs_ / "target", earlier);
  fs::create_symlink(inputs_ / "target", work_ / "rotated.tif");
  const mode_t before = umask(027);
  const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path());
  umask(before);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work_ / "rotated.tif")));
  EXPECT_EQ(fs::status(work_ / "rotated.tif").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_file(inputs_ / "target"), earlier);
  EXPECT_EQ(names_in(work_.path()), (std::vector<std::string>{"in.png", "rotated.tif"}));
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::istringstream text(read_file(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Runs turnpix with its syncs and renames recorded (see sync_trace.cpp), and
// the syncs of `fail` ("KIND:ERRNO") failed.
Outcome run_with_syncs_traced(const fs::path& directory, const fs::path& trace,
                              const std::string& fail = "") {
  RunOptions options;
  options.environment = {std::string("LD_PRELOAD=") + SYNC_TRACE_LIBRARY,
                         "TURNPIX_SYNC_TRACE=" + trace.string(), "TURNPIX_SYNC_FAIL=" + fail,
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  return run_turnpix({"in.png", "90", "1"}, directory, options);
}

// A crash after the rename finds the new result on the disk, not an empty
// file in the earlier one's place: the file is synced, renamed, and then its
// directory synced.
TEST_F(Save, TheResultReachesTheDiskBeforeItReplacesTheEarlierOne) {
  const Outcome run = run_with_syncs_traced(work_.path(), trace_dir_ / "syncs");
  EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::string> calls = lines_of(trace_dir_ / "syncs");
  ASSERT_EQ(calls.size(), 3U) << read_file(trace_dir_ / "syncs");
  const std::string directory = fs::canonical(work_.path()).string();
  const std::string temporary = calls[0].substr(calls[0].rfind('/') + 1);
  EXPECT_EQ(calls[0], "fsync " + directory + "/" + temporary);
  EXPECT_EQ(temporary.rfind(".rotated.tif.", 0), 0U) << temporary;
  EXPECT_EQ(calls[1], "rename " + temporary + " rotated.tif");
  EXPECT_EQ(calls[2], "fsync " + directory);
}

// A failed sync of the file is a failed save; one of the directory comes
// after the rename, which it cannot undo, and fails the run with the result
// in place; a file system that cannot sync fails nothing.
TEST_F(Save, AFailedSyncFailsTheRun) {
  struct Case {
    std::string fail;
    std::string last_line;  // or none for a run that succeeds
    bool replaced;
  };
  const Case cases[] = {
      {"file:5", "Could not save rotated.tif: Input/output error", false},
      {"file:28", "Could not save rotated.tif: No space left on device", false},
      {"directory:5", "Could not sync the directory of rotated.tif: Input/output error", true},
      {"directory:22", "", true},
      {"file:22", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    fs::remove(trace_dir_ / "syncs");
    write_file(work_ / "rotated.tif", earlier);
    const Outcome run = run_with_syncs_traced(work_.path(), trace_dir_ / "syncs", c.fail);
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n" +
                           (c.last_line.empty() ? "" : c.last_line + "\n"));
    EXPECT_EQ(run.exit_status, c.last_line.empty() ? 0 : 1) << run.err;
    if (c.replaced) {
      EXPECT_NE(read_file(work_ / "rotated.tif"), earlier);
      EXPECT_EQ(names_in(work_.path()), (std::vector<std::string>{"in.png", "rotated.tif"}));
    } else {
      expect_earlier_result_intact();
    }
  }
}

TEST_F(Save, AnInterruptedSaveRemovesItsTemporaryFileAndEndsByTheSignal) {
  REQUIRE_CALL_TRACE();
  // Raised in the worker, as a signal to it alone would end it.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGRTMIN}) {
    SCOPED_TRACE(signal);
    RunOptions options;
    options.trace = trace_dir_ / "calls";
    options.raise_after = "FreeImage_SaveToHandle:" + std::to_string(signal);
    const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path(), options);
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    EXPECT_EQ(run.signal, signal) << run.out << run.err;
    expect_earlier_result_intact();
  }
}

TEST_F(Save, ASignalToTheRunEndsItsWorkerAtOnce) {
  REQUIRE_CALL_TRACE();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    fs::remove(trace_dir_ / "calls");
    RunOptions options;
    options.trace = trace_dir_ / "calls";
    // A worker still saving long after the signal; one that ignored it too,
    // had it not been killed, would keep the run going.
    options.pause_after = "FreeImage_SaveToHandle:60";
    options.signal_once_traced = "FreeImage_SaveToHandle";
    options.signal = signal;
    const auto start = std::chrono::steady_clock::now();
    const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path(), options);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    EXPECT_EQ(run.signal, signal) << run.out << run.err;
    EXPECT_LT(taken.count(), 30.0) << "the run waited for its worker";
    expect_earlier_result_intact();
  }
}

TEST_F(Save, ACrashInsideTheLibraryIsNamedAndEndsByItsSignal) {
  REQUIRE_CALL_TRACE();
  struct Case {
    std::string raise_after;
    int signal;
    std::string printed;
  };
  const Case cases[] = {
      {"FreeImage_LoadFromHandle:11", SIGSEGV,
       "turnpix: the image library crashed (SIGSEGV) while loading in.png\n"},
      {"FreeImage_Rotate:7", SIGBUS,
       "Using FreeImage_RotateClassic, angle = 90\n"
       "turnpix: the image library crashed (SIGBUS) while rotating\n"},
      {"FreeImage_SaveToHandle:6", SIGABRT,
       "Using FreeImage_RotateClassic, angle = 90\n"
       "turnpix: the image library crashed (SIGABRT) while saving rotated.tif\n"},
      // As the kernel's out-of-memory killer ends a worker.
      {"FreeImage_SaveToHandle:9", SIGKILL,
       "Using FreeImage_RotateClassic, angle = 90\n"
       "turnpix: the image library crashed (SIGKILL) while saving rotated.tif\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raise_after);
    RunOptions options;
    options.trace = trace_dir_ / "calls";
    options.raise_after = c.raise_after;
    const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path(), options);
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(run.signal, c.signal) << run.err;
    expect_earlier_result_intact();
  }
}

}  // namespace
