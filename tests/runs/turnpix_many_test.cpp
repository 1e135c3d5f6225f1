// turnpix-many, installed as it would be: it and turnpix side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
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

// A stand-in for turnpix at `bin / "turnpix"`, a shell script.
void stand_in_turnpix(const fs::path& bin, const std::string& script) {
  fs::remove(bin / "turnpix");
  write_file(bin / "turnpix", "#!/bin/sh\n" + script);
  fs::permissions(bin / "turnpix", fs::perms::owner_all);
}

class TurnpixMany : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(TURNPIX_MANY, bin_ / "turnpix-many");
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
  TempDir trace_dir_;
};

TEST_F(TurnpixMany, RotatesEachInputIntoTheOutputDirectoryAndNamesEachFailure) {
  write_file(work_ / "in" / "c.png", "not an image");
  save_image(make_pattern_image(5, 3).get(), FIF_BMP, work_ / "in" / "d.bmp");
  const std::string bmp = read_file(work_ / "in" / "d.bmp");
  write_file(work_ / "in" / "d.bmp", bmp.substr(0, bmp.size() - 8));  // cut short
  const Outcome run =
      many({"90", "1", "-o", "out", "in/a.png", "in/b.jpg", "in/c.png", "in/d.bmp"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("turnpix-many: in/c.png: Could not load "), std::string::npos) << run.err;
  // After the failures, what the batch came to.
  const std::string summary = "\nturnpix-many: 2 rotated, 2 failed\n";
  ASSERT_GT(run.err.size(), summary.size());
  EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary) << run.err;
  const std::size_t cut = run.err.find("turnpix-many: in/d.bmp: ");
  ASSERT_NE(cut, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" claims 5 x 3 pixels of 24 bits but holds " +
                             std::to_string(bmp.size() - 8) + " bytes\n",
                         cut),
            std::string::npos)
      << run.err;
  // The results, and nothing left behind: no working directories, no stray output.
  EXPECT_EQ(names_in(work_ / "out"), (std::set<std::string>{"a.tif", "b.tif"}));
  EXPECT_EQ(names_in(work_.path()), (std::set<std::string>{"in", "out"}));
  Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "out" / "a.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(rotated.get()), 4U);
}

TEST_F(TurnpixMany, AResultThatCannotBeMovedIntoPlaceIsAFailureWithItsReason) {
  // A directory holds the output's name, and it is not empty.
  fs::create_directories(work_ / "out" / "a.tif");
  write_file(work_ / "out" / "a.tif" / "kept", "");
  const Outcome run = many({"90", "1", "-o", "out", "in/a.png"});
  EXPECT_EQ(run.exit_status, 1);
  const std::string reason = "turnpix-many: in/a.png: cannot move the result to " +
                             (fs::canonical(work_.path()) / "out" / "a.tif").string() + ": ";
  EXPECT_EQ(run.err.rfind(reason, 0), 0U) << run.err;
  EXPECT_EQ(names_in(work_ / "out"), std::set<std::string>{"a.tif"});
}

// Each result reaches the disk before it replaces an earlier output, and
// runs that end together share their syncs: the runs leave theirs to
// turnpix-many, which syncs OUTDIR's file system before its renames, and
// OUTDIR or its file system after them. A failed sync keeps every earlier
// output; one of OUTDIR, after the renames, fails the last result with it in
// place (an earlier one's name may have reached the disk with the next sync).
TEST_F(TurnpixMany, EachResultIsDurableBeforeItReplacesAnEarlierOneAndTheSyncsAreShared) {
  fs::create_directory(work_ / "out");
  write_file(work_ / "out" / "a.tif", "earlier a");
  write_file(work_ / "out" / "b.tif", "earlier b");
  const fs::path trace = trace_dir_ / "syncs";
  const auto traced = [&](const std::string& fail) {
    fs::remove(trace);
    RunOptions options;
    options.environment = {std::string("LD_PRELOAD=") + SYNC_TRACE_LIBRARY,
                           "TURNPIX_SYNC_TRACE=" + trace.string(), "TURNPIX_SYNC_FAIL=" + fail,
                           "ASAN_OPTIONS=verify_asan_link_order=0"};
    return run_program((bin_ / "turnpix-many").string(),
                       {"-j", "1", "90", "1", "-o", "out", "in/a.png", "in/b.jpg"}, work_.path(),
                       options);
  };
  const std::string outdir = (fs::canonical(work_.path()) / "out").string();
  const struct {
    std::string fail;
    std::string reason;  // of the last file at least, or empty for none
    bool each;           // of each file
    bool replaced;
  } cases[] = {
      {"filesystem:5", "cannot sync the result to the disk: Input/output error", true, false},
      {"directory:5",
       "the result is in place, but " + outdir + " could not be synced: Input/output error", false,
       true},
      {"", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail);
    const Outcome run = traced(c.fail);
    EXPECT_EQ(run.exit_status, c.reason.empty() ? 0 : 1) << run.err;
    const auto failed = [&](const std::string& file) {
      return run.err.find("turnpix-many: in/" + file + ": " + c.reason + "\n") != std::string::npos;
    };
    EXPECT_EQ(failed("b.jpg"), !c.reason.empty()) << run.err;
    if (c.each) {
      EXPECT_EQ(failed("a.png"), !c.reason.empty()) << run.err;
    }
    EXPECT_EQ(read_file(work_ / "out" / "a.tif") != "earlier a", c.replaced);
    EXPECT_EQ(read_file(work_ / "out" / "b.tif") != "earlier b", c.replaced);
    EXPECT_EQ(names_in(work_ / "out"), (std::set<std::string>{"a.tif", "b.tif"}));
  }
  // The last, whole run's calls, one run at a time so that the i-th run's
  // rename of its result is the i-th: no run syncs its own result; each is
  // renamed into OUTDIR after a sync of the whole file system that follows
  // that rename, and OUTDIR, or its file system, is synced after.
  std::vector<std::string> calls;
  std::istringstream text(read_file(trace));
  for (std::string line; std::getline(text, line);) calls.push_back(line);
  std::vector<std::size_t> made;
  std::vector<std::size_t> syncs;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    if (call.rfind("syncfs ", 0) == 0) syncs.push_back(i);
    if (call.rfind("rename .rotated.tif.", 0) == 0) made.push_back(i);
    EXPECT_TRUE(call.rfind("rename ", 0) == 0 || call.rfind("syncfs ", 0) == 0 ||
                call == "fsync " + outdir)
        << call;
  }
  ASSERT_EQ(made.size(), 2U) << ::testing::PrintToString(calls);
  const std::string names[] = {"a.tif", "b.tif"};
  for (std::size_t run = 0; run < 2; ++run) {
    SCOPED_TRACE(names[run]);
    const std::string into = " " + outdir + "/" + names[run];
    std::size_t moved = 0;
    while (moved < calls.size() &&
           (calls[moved].size() < into.size() ||
            calls[moved].compare(calls[moved].size() - into.size(), into.size(), into) != 0)) {
      ++moved;
    }
    ASSERT_LT(moved, calls.size()) << ::testing::PrintToString(calls);
    EXPECT_TRUE(std::any_of(syncs.begin(), syncs.end(),
                            [&](std::size_t sync) { return sync > made[run] && sync < moved; }));
    EXPECT_TRUE(std::any_of(calls.begin() + static_cast<long>(moved), calls.end(),
                            [&](const std::string& call) {
                              return call == "fsync " + outdir || call == "syncfs " + outdir;
                            }));
  }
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
      {"-o", "out", "90"},
      {"90", "1", "1", "1", "-o", "out", "in/a.png"},
      {"90", "1", "-o"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    const Outcome run = many(arguments);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, usage);
  }
  Outcome run{};

  // What turnpix would refuse for every file is refused once, before any
  // run; so is an OUTDIR that cannot be made or written to, and an option it
  // does not know.
  write_file(work_ / "a file", "");
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused_with_a_reason = {
      {{"x", "1", "-o", "out", "in/a.png"},
       "ANGLE must be a whole number of degrees other than 0: x"},
      {{"90", "3", "-o", "out", "in/a.png"}, "FUNCTION must be 1 or 2: 3"},
      {{"90", "2", "7", "-o", "out", "in/a.png"}, "MASK must be 0 or 1: 7"},
      {{"90", "1", "-o", "a file", "in/a.png"}, "cannot make a file: Not a directory"},
      {{"90", "1", "-o", "a file/out", "in/a.png"}, "cannot make a file/out: Not a directory"},
      {{"90", "1", "-j", "0", "-o", "out", "in/a.png"}, "-j wants a number from 1 to 4096"},
      {{"90", "1", "-j", "4097", "-o", "out", "in/a.png"}, "-j wants a number from 1 to 4096"},
      {{"-x", "90", "1", "-o", "out", "in/a.png"}, "unknown option -x"},
  };
  for (const auto& [arguments, reason] : refused_with_a_reason) {
    run = many(arguments);
    EXPECT_EQ(run.exit_status, 2) << reason;
    EXPECT_EQ(run.err, "turnpix-many: " + reason + "\n" + usage);
  }
  fs::create_directory(work_ / "other");
  fs::copy_file(work_ / "in" / "a.png", work_ / "other" / "a.gif");
  run = many({"90", "1", "-o", "out", "in/a.png", "other/a.gif"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err,
            "turnpix-many: inputs with the same name would write the same output: a\n" + usage);
  EXPECT_FALSE(fs::exists(work_ / "out"));

  // An OUTDIR is made with its parents, as mkdir -p makes it.
  run = many({"90", "1", "-o", "deep/er/out", "in/a.png"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(fs::exists(work_ / "deep" / "er" / "out" / "a.tif"));
}

// An output that already is one of the inputs, by any name, would replace
// it: refused before any run, as is a batch whose operands hold no file
// (with -o first, a third word of 0 or 1 is the MASK, not a file).
TEST_F(TurnpixMany, RefusesAnOutputThatIsAnInputAndABatchWithNoFile) {
  const std::string usage =
      "Usage: turnpix-many [-j JOBS] ANGLE FUNCTION [MASK] -o OUTDIR FILE...\n";
  fs::create_directory(work_ / "self");
  fs::copy_file(work_ / "in" / "a.png", work_ / "self" / "x.tif");
  fs::create_directory(work_ / "out");
  fs::create_hard_link(work_ / "in" / "a.png", work_ / "out" / "a.tif");
  fs::create_symlink(fs::path("..") / "out" / "c.tif", work_ / "in" / "c.png");
  fs::copy_file(work_ / "in" / "b.jpg", work_ / "out" / "c.tif");
  const std::set<std::string> in_self = names_in(work_ / "self");
  const std::set<std::string> in_out = names_in(work_ / "out");
  const std::string x = read_file(work_ / "self" / "x.tif");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"90", "1", "-o", "self", "self/x.tif"},
       "outputs would replace inputs: self/x.tif is the same file as self/x.tif"},
      {{"-o", "self/", "90", "1", "./self//x.tif"},
       "outputs would replace inputs: self/x.tif is the same file as ./self//x.tif"},
      {{"90", "1", "-o", "out", "in/b.jpg", "in/a.png", "in/c.png"},
       "outputs would replace inputs: out/a.tif is the same file as in/a.png, "
       "out/c.tif is the same file as in/c.png"},
      {{"90", "1", "-o", "new"}, "no FILE after ANGLE 90 FUNCTION 1"},
      {{"-o", "new", "30", "2", "1"}, "no FILE after ANGLE 30 FUNCTION 2 MASK 1"},
      {{"-onew", "--", "-30", "2", "0"}, "no FILE after ANGLE -30 FUNCTION 2 MASK 0"},
  };
  for (const auto& [arguments, line] : cases) {
    SCOPED_TRACE(line);
    const Outcome run = many(arguments);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "turnpix-many: " + line + "\n" + usage);
  }
  // Nothing was written: no output, no OUTDIR made, every input as it was.
  EXPECT_EQ(names_in(work_ / "self"), in_self);
  EXPECT_EQ(names_in(work_ / "out"), in_out);
  EXPECT_EQ(read_file(work_ / "self" / "x.tif"), x);
  EXPECT_FALSE(fs::exists(work_ / "new"));
  // A file named 1 after the operands is spelled as a path.
  fs::copy_file(work_ / "in" / "a.png", work_ / "1");
  EXPECT_EQ(many({"-o", "new", "30", "2", "./1"}).exit_status, 0);
  EXPECT_EQ(names_in(work_ / "new"), std::set<std::string>{"1.tif"});
}

// Asked for, the usage goes to standard output with status 0, wherever an
// option may come.
TEST_F(TurnpixMany, PrintsItsUsageWhenAskedForIt) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"90", "1", "-h"}, {"-j2", "--help", "-o", "out", "in/a.png"}}) {
    SCOPED_TRACE(arguments.back());
    const Outcome run = many(arguments);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "Usage: turnpix-many [-j JOBS] ANGLE FUNCTION [MASK] -o OUTDIR FILE...\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(work_ / "out"));
}

TEST_F(TurnpixMany, EveryFileNameWorksAndIsPrintedAsGiven) {
  const std::vector<std::string> names = {"-b.png",          ".hidden",       "with space.png",
                                          "back\\slash.png", "new\nline.png", "-ofoo.png",
                                          "-j4.png"};
  std::vector<std::string> arguments{"90", "1", "-o", "out"};
  for (const std::string& name : names) {
    fs::copy_file(work_ / "in" / "a.png", work_ / name);
    arguments.push_back(name);
  }
  write_file(work_ / "-not an image.png", "no");
  arguments.emplace_back("-not an image.png");
  const Outcome run = many(arguments);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err.rfind("turnpix-many: -not an image.png: Could not load ", 0), 0U) << run.err;
  EXPECT_EQ(names_in(work_ / "out"),
            (std::set<std::string>{"-b.tif", ".hidden.tif", "with space.tif", "back\\slash.tif",
                                   "new\nline.tif", "-ofoo.tif", "-j4.tif"}));
}

TEST_F(TurnpixMany, AnInterruptEndsTheRunningWorkLeavesNothingAndEndsByTheSignal) {
  // Enough slow work that the signal comes mid-batch.
  Image big(FreeImage_Allocate(900, 900, 24));
  std::vector<std::string> arguments{"-j", "2", "30", "2", "-o", "out"};
  for (int i = 0; i < 24; ++i) {
    const std::string name = "big" + std::to_string(i) + ".png";
    if (i == 0) {
      save_image(big.get(), FIF_PNG, work_ / name);
    } else {
      fs::copy_file(work_ / "big0.png", work_ / name);
    }
    arguments.push_back(name);
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove_all(work_ / "out");
    RunOptions options;
    options.signal_after_ms = 400;
    options.signal = signal;
    const Outcome run =
        run_program((bin_ / "turnpix-many").string(), arguments, work_.path(), options);
    EXPECT_EQ(run.signal, signal) << run.err;
    const std::set<std::string> left = names_in(work_ / "out");
    EXPECT_LT(left.size(), 24U);
    for (const std::string& name : left) EXPECT_EQ(name.rfind("big", 0), 0U) << name;
  }
}

TEST_F(TurnpixMany, ShowsItsProgressOnATerminalOnly) {
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(work_.path().c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const std::string program = (bin_ / "turnpix-many").string();
    execl(program.c_str(), program.c_str(), "90", "1", "-o", "out", "in/a.png", "in/b.jpg",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buffer[256];
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(shown.find("\rturnpix-many: 2/2 done, 0 failed\033[K"), std::string::npos) << shown;
  // Cleared, and what the batch came to in its place.
  const std::string last = "\r\033[Kturnpix-many: 2 rotated, 0 failed\r\n";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << shown;
  // Without a terminal, as in every other test here, nothing but failures.
  EXPECT_EQ(many({"90", "1", "-o", "out2", "in/a.png"}).err, "");
}

// A run gets standard input, its output and standard error, and no other
// descriptor of the batch's; a signal ignored when the batch started stays
// ignored in it. A stand-in for turnpix writes what it got as its result.
TEST_F(TurnpixMany, ARunInheritsNoDescriptorAndNoResetOfAnIgnoredSignal) {
  stand_in_turnpix(bin_.path(),
                   "{ grep '^SigIgn' /proc/$$/status; ls /proc/$$/fd; } > rotated.tif\n");
  TempDir elsewhere;
  RunOptions options;
  options.inherited_files = {{9, elsewhere / "log"}};
  options.ignored_signals = {SIGHUP};
  const Outcome run = run_program((bin_ / "turnpix-many").string(),
                                  {"90", "1", "-o", "out", "in/a.png"}, work_.path(), options);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string report = read_file(work_ / "out" / "a.tif");
  const std::size_t mask_at = report.find("SigIgn:");
  ASSERT_NE(mask_at, std::string::npos) << report;
  const unsigned long ignored = std::stoul(report.substr(mask_at + 7), nullptr, 16);
  EXPECT_NE(ignored & (1UL << (SIGHUP - 1)), 0UL) << report;
  std::istringstream descriptors(report.substr(report.find('\n', mask_at) + 1));
  for (std::string descriptor; std::getline(descriptors, descriptor);) {
    EXPECT_NE(descriptor, "9") << report;
  }
}

// The runs at once share the processors: each is told to start no more
// threads than its share (OpenMP's OMP_NUM_THREADS), and to let idle ones
// sleep, unless the caller said.
TEST_F(TurnpixMany, TheRunsAtOnceShareTheProcessorsThreads) {
  stand_in_turnpix(bin_.path(), "echo \"$OMP_NUM_THREADS $OMP_WAIT_POLICY\" > rotated.tif\n");
  unsetenv("OMP_NUM_THREADS");
  unsetenv("OMP_WAIT_POLICY");
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned processors = online > 0 ? static_cast<unsigned>(online) : 1;
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> environment;
    std::string told;
  } cases[] = {
      {{"-j", "1"}, {}, std::to_string(processors) + " passive"},
      {{"-j", std::to_string(processors)}, {}, "1 passive"},
      {{"-j", std::to_string(2 * processors)}, {}, "1 passive"},
      {{"-j", "2"}, {}, std::to_string(std::max(1U, processors / 2)) + " passive"},
      {{"-j", "1"}, {"OMP_NUM_THREADS=3", "OMP_WAIT_POLICY=active"}, "3 active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[1] + (c.environment.empty() ? "" : " " + c.environment[0]));
    fs::remove_all(work_ / "out");
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"90", "1", "-o", "out", "in/a.png"});
    RunOptions options;
    options.environment = c.environment;
    const Outcome run =
        run_program((bin_ / "turnpix-many").string(), arguments, work_.path(), options);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(work_ / "out" / "a.tif"), c.told + "\n");
  }
}

// A run that ignores SIGTERM is killed a grace time after it, and the batch
// still ends by the signal, well before the run would have ended.
TEST_F(TurnpixMany, AStopEndsARunThatIgnoresSigterm) {
  stand_in_turnpix(bin_.path(), "trap '' TERM\nexec sleep 60\n");
  RunOptions options;
  options.signal_after_ms = 300;
  options.signal = SIGTERM;
  options.time_limit = 20;  // SIGALRM, not SIGTERM, ends a batch that waits for the run
  const Outcome run = run_program((bin_ / "turnpix-many").string(),
                                  {"90", "1", "-o", "out", "in/a.png"}, work_.path(), options);
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_TRUE(names_in(work_ / "out").empty());
}

// A stop that comes while a run is being started is not lost until that run
// ends, and that run's result does not move into OUTDIR.
TEST_F(TurnpixMany, AStopDuringTheStartOfARunIsActedOnAndMovesNoResult) {
  stand_in_turnpix(bin_.path(), "echo turned > rotated.tif\n");
  RunOptions options;
  // A sanitized turnpix-many sees the preload before its runtime: harmless,
  // as the preload replaces no function the sanitizer does.
  options.environment = {std::string("LD_PRELOAD=") + SLOW_SPAWN_LIBRARY,
                         "TURNPIX_SLOW_SPAWN_MS=1000", "ASAN_OPTIONS=verify_asan_link_order=0"};
  options.signal_after_ms = 300;
  options.signal = SIGTERM;
  options.time_limit = 20;
  const Outcome run = run_program((bin_ / "turnpix-many").string(),
                                  {"-j", "1", "90", "1", "-o", "out", "in/a.png", "in/b.jpg"},
                                  work_.path(), options);
  EXPECT_EQ(run.signal, SIGTERM) << run.err;
  EXPECT_TRUE(names_in(work_ / "out").empty());
}

// Each turnpix weighs its file against all the machine has: one refused for
// memory while another ran is tried again alone, with nothing started beside
// it. The stand-in is refused so whenever another run holds the lock, by the
// status turnpix tells such a refusal by where asked, with words of its own;
// tried again, it notes any other run going while it runs.
TEST_F(TurnpixMany, ARunRefusedForMemoryBesideOthersIsRetriedAlone) {
  fs::create_directory(work_ / "marks");
  stand_in_turnpix(bin_.path(),
                   "marks=../../marks name=$(basename \"$1\")\n"
                   "touch $marks/running.$name\n"
                   "if [ -e $marks/refused.$name ]; then\n"
                   "  sleep 0.3\n"
                   "  ls $marks | grep running. | grep -v \"running.$name$\" >> $marks/beside\n"
                   "  echo turned > rotated.tif\n"
                   "elif mkdir ../lock 2>/dev/null; then\n"
                   "  sleep 0.3; echo turned > rotated.tif; rmdir ../lock\n"
                   "else\n"
                   "  touch $marks/refused.$name; rm $marks/running.$name\n"
                   "  echo 'x: too big for now'\n"
                   "  [ \"$TURNPIX_MEMORY_STATUS\" = 1 ] && exit 3; exit 1\n"
                   "fi\n"
                   "rm $marks/running.$name\n");
  fs::copy_file(work_ / "in" / "a.png", work_ / "in" / "c.png");
  fs::copy_file(work_ / "in" / "a.png", work_ / "in" / "d.png");
  const Outcome run =
      many({"-j", "2", "90", "1", "-o", "out", "in/a.png", "in/b.jpg", "in/c.png", "in/d.png"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(names_in(work_ / "out"), (std::set<std::string>{"a.tif", "b.tif", "c.tif", "d.tif"}));
  EXPECT_TRUE(fs::exists(work_ / "marks" / "beside"));  // a retry ran
  EXPECT_EQ(read_file(work_ / "marks" / "beside"), "");
}

// A file refused for memory alone too is a failure after its one retry,
// however many files come after it.
TEST_F(TurnpixMany, ARunRefusedForMemoryAloneTooIsTriedOnceMore) {
  fs::create_directory(work_ / "marks");
  stand_in_turnpix(bin_.path(),
                   "case $1 in *a.png)\n"
                   "  echo run >> ../../marks/a\n"
                   "  echo 'x: too big for now'\n"
                   "  [ \"$TURNPIX_MEMORY_STATUS\" = 1 ] && exit 3; exit 1;;\n"
                   "esac\n"
                   "sleep 0.2; echo turned > rotated.tif\n");
  std::vector<std::string> arguments = {"-j", "2", "90", "1", "-o", "out", "in/a.png"};
  for (const char* name : {"c", "d", "e", "f", "g"}) {
    fs::copy_file(work_ / "in" / "b.jpg", work_ / "in" / (std::string(name) + ".jpg"));
    arguments.push_back("in/" + std::string(name) + ".jpg");
  }
  const Outcome run = many(arguments);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "turnpix-many: in/a.png: x: too big for now\nturnpix-many: 5 rotated, 1 failed\n");
  EXPECT_EQ(read_file(work_ / "marks" / "a"), "run\nrun\n");
  EXPECT_EQ(names_in(work_ / "out").size(), 5U);
}

// turnpix tells a refusal for the memory available by status 3 where it is
// asked, as turnpix-many asks, the worker's refusal of a claim and the
// supervisor's of a pipe alike; its words, and its status to anyone else,
// are as ever.
TEST_F(TurnpixMany, TurnpixTellsARefusalForMemoryByItsStatusWhereAsked) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized build sets no address-space limit";
#endif
  // A JPEG 2000 codestream's header that claims 65535 x 65535 pixels of 24 bits.
  std::string j2k = std::string("\xFF\x4F\xFF\x51\0\x29\0\0", 8);
  for (int side = 0; side < 2; ++side) j2k += std::string("\0\0\xFF\xFF", 4);
  j2k += std::string(8, '\0') + std::string("\0\0\xFF\xFF\0\0\xFF\xFF", 8) + std::string(8, '\0');
  j2k += std::string("\0\x03\x07\x01\x01\x07\x01\x01\x07\x01\x01", 11);
  write_file(work_ / "big.j2k", j2k);
  // A run-length TGA of 4608 x 4608 pixels of one palette colour, whose
  // claim fits as it is, but not once the palette is expanded for the
  // rotation: refused after it is decoded.
  // The header: a colour map of 256 entries of 24 bits, 4608 (0x1200) square, 8 bits.
  std::string palette("\0\x01\x09\0\0\0\x01\x18\0\0\0\0\0\x12\0\x12\x08\0", 18);
  palette += std::string(std::size_t{256} * 3, '\x40');
  for (int packet = 0; packet < 4608 * 4608 / 128; ++packet) palette += "\xFF\x05";
  write_file(work_ / "palette.tga", palette);
  const std::string turnpix = "'" + std::string(TURNPIX_BINARY) + "'";
  const struct {
    std::string command;
    std::string said;  // how its line starts
  } refusals[] = {
      {"exec " + turnpix + " big.j2k 90 1",
       "big.j2k claims 65535 x 65535 pixels of 24 bits: rotating it needs about "},
      {"exec " + turnpix + " palette.tga 30 2",
       "palette.tga claims 4608 x 4608 pixels of 8 bits: rotating it needs about "},
      {"head -c 400000000 /dev/zero | exec " + turnpix + " /dev/stdin 90 1",
       "/dev/stdin is larger than the "},
  };
  for (const auto& refusal : refusals) {
    for (const std::string asked : {"", "1", "0"}) {
      SCOPED_TRACE(refusal.said + " asked " + asked);
      RunOptions options;
      options.time_limit = 60;
      options.memory_limit = 256ULL << 20;
      if (!asked.empty()) options.environment = {"TURNPIX_MEMORY_STATUS=" + asked};
      const Outcome run = run_program("/bin/sh", {"-c", refusal.command}, work_.path(), options);
      EXPECT_EQ(run.exit_status, asked == "1" ? 3 : 1) << run.out;
      EXPECT_EQ(run.out.rfind(refusal.said, 0), 0U) << run.out;
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    }
  }
  // Any other failure ends with 1, asked or not.
  write_file(work_ / "bad.png", "not an image");
  RunOptions asked;
  asked.environment = {"TURNPIX_MEMORY_STATUS=1"};
  EXPECT_EQ(run_turnpix({"bad.png", "90", "1"}, work_.path(), asked).exit_status, 1);
}

// Options the Unix way: anywhere before the files, the value in the same
// word or the next, "--" before an angle that starts with a minus.
TEST_F(TurnpixMany, ReadsItsOptionsTheUnixWay) {
  const std::vector<std::vector<std::string>> forms = {
      {"-j4", "-o", "out", "90", "1", "in/a.png", "in/b.jpg"},
      {"-oout", "-j", "2", "30", "2", "0", "in/a.png", "in/b.jpg"},
      {"-o", "out", "--", "-90", "1", "in/a.png", "in/b.jpg"},
      {"-90", "1", "-j1", "-o", "out", "in/a.png", "in/b.jpg"},
  };
  for (const std::vector<std::string>& form : forms) {
    SCOPED_TRACE(form[0] + " " + form[1]);
    fs::remove_all(work_ / "out");
    const Outcome run = many(form);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(names_in(work_ / "out"), (std::set<std::string>{"a.tif", "b.tif"}));
  }
}

// A run that crashed is reported with turnpix's own words for it.
TEST_F(TurnpixMany, ACrashedRunIsReportedInTurnpixsWords) {
  stand_in_turnpix(bin_.path(),
                   "echo 'turnpix: the image library crashed (SIGSEGV) while loading x'\n"
                   "kill -SEGV $$\n");
  const Outcome run = many({"90", "1", "-o", "out", "in/a.png"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err,
            "turnpix-many: in/a.png: turnpix: the image library crashed (SIGSEGV) while loading x\n"
            "turnpix-many: 0 rotated, 1 failed\n");
}

}  // namespace
