// Whole runs of the built tool: the library calls it makes and their order,
// the file it writes, and every way a run can fail after its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"
#include "tiff_files.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

class RotationRun : public ::testing::Test {
 protected:
  void SetUp() override { save_image(make_pattern_image(5, 3).get(), FIF_PNG, work_ / "in.png"); }

  Outcome traced(const std::vector<std::string>& arguments, const std::string& fail = "") {
    RunOptions options;
    options.trace = trace_dir_ / "calls";
    options.fail = fail;
    return run_turnpix(arguments, work_.path(), options);
  }

  Lines trace() const { return read_trace(trace_dir_ / "calls"); }

  // The calls of a run that loads the work directory's in.png.
  static Lines loading_in_png() {
    return {"FreeImage_SetOutputMessage(sink)",
            "FreeImage_GetFileTypeFromHandle(io, handle, 0) = 13",
            "FreeImage_FIFSupportsReading(13) = 1",
            // The header alone first, to weigh what it claims.
            "FreeImage_FIFSupportsNoPixels(13) = 1",
            "FreeImage_LoadFromHandle(13, io, handle, 32768) = header1",
            "FreeImage_GetWidth(header1) = 5", "FreeImage_GetHeight(header1) = 3",
            "FreeImage_GetBPP(header1) = 24", "FreeImage_Unload(header1)",
            "FreeImage_LoadFromHandle(13, io, handle, 0) = image1",
            // What the rotation can take: a 24-bit colour image, as it is.
            "FreeImage_GetImageType(image1) = 1", "FreeImage_GetBPP(image1) = 24"};
  }

  static Lines joined(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }

  TempDir work_;
  TempDir trace_dir_;
};

#if TURNPIX_HAVE_ROTATE_CLASSIC
const std::string classic_call = "FreeImage_RotateClassic(image1, 90)";
#else
// The replacement for the removed FreeImage_RotateClassic, as the library sees it.
const std::string classic_call = "FreeImage_Rotate(image1, 90, NULL)";
#endif

TEST_F(RotationRun, ClassicRotationMakesExactlyItsCallsInOrder) {
  REQUIRE_CALL_TRACE();
  const Outcome run = traced({"in.png", "90", "1"});
  EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(trace(),
            joined(loading_in_png(), {classic_call + " = image2",
                                      "FreeImage_GetFIFFromFilename(\"rotated.tif\") = 18",
                                      "FreeImage_SaveToHandle(18, image2, io, handle, 0) = 1",
                                      "FreeImage_Unload(image1)", "FreeImage_Unload(image2)"}));
}

TEST_F(RotationRun, ExtendedRotationTurnsAboutTheCentreWithTheMaskAsGiven) {
  REQUIRE_CALL_TRACE();
  for (const auto& [arguments, mask, shown] :
       {std::tuple{std::vector<std::string>{"in.png", "90", "2", "0"}, "0", "FALSE"},
        std::tuple{std::vector<std::string>{"in.png", "90", "2", "1"}, "1", "TRUE"},
        std::tuple{std::vector<std::string>{"in.png", "90", "2"}, "1", "TRUE"}}) {
    SCOPED_TRACE(shown);
    fs::remove(trace_dir_ / "calls");
    const Outcome run = traced(arguments);
    EXPECT_EQ(run.out, std::string("Using FreeImage_RotateEx, angle = 90, mask = ") + shown + "\n");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(trace(), joined(loading_in_png(),
                              {"FreeImage_GetWidth(image1) = 5", "FreeImage_GetHeight(image1) = 3",
                               std::string("FreeImage_RotateEx(image1, 90, 0, 0, 2.5, 1.5, ") +
                                   mask + ") = image2",
                               "FreeImage_GetFIFFromFilename(\"rotated.tif\") = 18",
                               "FreeImage_SaveToHandle(18, image2, io, handle, 0) = 1",
                               "FreeImage_Unload(image1)", "FreeImage_Unload(image2)"}));
  }
}

TEST_F(RotationRun, AFailedLoadSaysSoAndLeavesAnExistingOutputAlone) {
  REQUIRE_CALL_TRACE();
  write_file(work_ / "rotated.tif", "an earlier result");
  write_file(work_ / "junk.png", "this is not an image\n");
  const Outcome run = traced({"junk.png", "90", "2"});
  EXPECT_EQ(run.out, "Could not load junk.png: FreeImage reads no format that starts like it\n");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(trace(),
            (Lines{"FreeImage_SetOutputMessage(sink)",
                   "FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
                   "FreeImage_GetFIFFromFilename(\"junk.png\") = 13",
                   "FreeImage_FIFSupportsReading(13) = 1", "FreeImage_FIFSupportsNoPixels(13) = 1",
                   "FreeImage_LoadFromHandle(13, io, handle, 32768) = NULL"}));
  EXPECT_EQ(read_file(work_ / "rotated.tif"), "an earlier result");
  EXPECT_EQ(names_in(work_.path()), (Lines{"in.png", "junk.png", "rotated.tif"}));
}

// The format comes from the file's content, and from its name only when the
// content names none; nothing is loaded without a reader for it.
TEST_F(RotationRun, TheFormatComesFromTheContentThenTheName) {
  REQUIRE_CALL_TRACE();
  save_image(make_pattern_image(4, 3).get(), FIF_PNG, work_ / "picture.bmp");
  // WBMP has no signature: only its name tells what it is.
  save_image(make_image_of_depth(4, 3, 1).get(), FIF_WBMP, work_ / "mark.wbmp");
  fs::copy_file(work_ / "mark.wbmp", work_ / "mark");
  write_file(work_ / "junk.png", "this is not an image\n");
  write_file(work_ / "junk.xyz", "this is not an image\n");
  // The library knows fax G3 by name but has no reader for it.
  write_file(work_ / "fax.g3", "this is not an image\n");
  const struct {
    std::string input;
    Lines loading;  // the calls up to and with the load
    bool loaded;
  } cases[] = {
      {"picture.bmp",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = 13",
        "FreeImage_FIFSupportsReading(13) = 1", "FreeImage_FIFSupportsNoPixels(13) = 1",
        "FreeImage_LoadFromHandle(13, io, handle, 32768) = header1",
        "FreeImage_GetWidth(header1) = 4", "FreeImage_GetHeight(header1) = 3",
        "FreeImage_GetBPP(header1) = 24", "FreeImage_Unload(header1)",
        "FreeImage_LoadFromHandle(13, io, handle, 0) = image1"},
       true},
      {"mark.wbmp",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
        "FreeImage_GetFIFFromFilename(\"mark.wbmp\") = 19", "FreeImage_FIFSupportsReading(19) = 1",
        "FreeImage_FIFSupportsNoPixels(19) = 0",
        "FreeImage_LoadFromHandle(19, io, handle, 0) = image1"},
       true},
      {"mark",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
        "FreeImage_GetFIFFromFilename(\"mark\") = -1"},
       false},
      {"junk.png",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
        "FreeImage_GetFIFFromFilename(\"junk.png\") = 13", "FreeImage_FIFSupportsReading(13) = 1",
        "FreeImage_FIFSupportsNoPixels(13) = 1",
        "FreeImage_LoadFromHandle(13, io, handle, 32768) = NULL"},
       false},
      {"junk.xyz",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
        "FreeImage_GetFIFFromFilename(\"junk.xyz\") = -1"},
       false},
      {"fax.g3",
       {"FreeImage_GetFileTypeFromHandle(io, handle, 0) = -1",
        "FreeImage_GetFIFFromFilename(\"fax.g3\") = 27", "FreeImage_FIFSupportsReading(27) = 0"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fs::remove(trace_dir_ / "calls");
    const Outcome run = traced({c.input, "90", "1"});
    EXPECT_EQ(run.exit_status, c.loaded ? 0 : 1) << run.out << run.err;
    Lines calls = trace();
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());  // the sink's registration
    if (c.loaded) calls.resize(std::min(calls.size(), c.loading.size()));
    EXPECT_EQ(calls, c.loading);
  }
}

// The library's header-only read of a progressive JPEG takes in every scan,
// as the full read does again: its claim is read from the frame instead, and
// the picture is decoded once, alone or inside a JNG. A baseline JPEG's
// header-only read decodes nothing, and is still the claim.
TEST_F(RotationRun, AJpegWhoseHeaderReadWouldDecodeItIsDecodedOnce) {
  REQUIRE_CALL_TRACE();
  const Image colour = make_pattern_image(24, 16);
  const Image grey = make_image_of_depth(24, 16, 8);
  const struct {
    const char* name;
    FIBITMAP* image;
    FREE_IMAGE_FORMAT format;
    int flags;
    std::size_t loads;
  } cases[] = {
      {"progressive.jpg", colour.get(), FIF_JPEG, JPEG_PROGRESSIVE, 1},
      {"grey.jpg", grey.get(), FIF_JPEG, JPEG_PROGRESSIVE, 1},
      {"progressive.jng", colour.get(), FIF_JNG, JPEG_PROGRESSIVE, 1},
      {"baseline.jpg", colour.get(), FIF_JPEG, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(FreeImage_Save(c.format, c.image, (work_ / c.name).c_str(), c.flags));
    fs::remove(trace_dir_ / "calls");
    const Outcome run = traced({c.name, "90", "1"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    const Lines calls = trace();
    const auto loads = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
      return call.rfind("FreeImage_LoadFromHandle(", 0) == 0;
    });
    EXPECT_EQ(static_cast<std::size_t>(loads), c.loads);
  }
}

TEST_F(RotationRun, InputsThatCannotBeLoadedAreNamedAsGiven) {
  write_file(work_ / "notes.txt", "not an image");
  write_file(work_ / "fax.g3", "no reader for this format");
  write_file(work_ / "empty.png", "");
  write_file(work_ / "byte.png", "x");
  fs::create_directory(work_ / "folder");
  write_file(work_ / "locked.png", read_file(work_ / "in.png"));
  fs::permissions(work_ / "locked.png", fs::perms::none);
  struct Case {
    std::string input;
    std::string line;
  };
  std::vector<Case> cases = {
      {"notes.txt", "Could not load notes.txt: not a format FreeImage reads\n"},
      {"fax.g3", "Could not load fax.g3: not a format FreeImage reads\n"},
      {"empty.png", "Could not load empty.png: it is empty\n"},
      {"byte.png", "Could not load byte.png: FreeImage reads no format that starts like it\n"},
      {"%s%n", "Could not load %s%n: No such file or directory\n"},
      {"./no such file", "Could not load ./no such file: No such file or directory\n"},
      {"folder", "Could not load folder: Is a directory\n"},
      {"folder/", "Could not load folder/: Is a directory\n"},
      {"in.png/", "Could not load in.png/: Not a directory\n"},
  };
  // Root reads a file whatever its mode says.
  if (geteuid() != 0)
    cases.push_back({"locked.png", "Could not load locked.png: Permission denied\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome run = run_turnpix({c.input, "90", "1"}, work_.path());
    EXPECT_EQ(run.out, c.line);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  }
  EXPECT_EQ(names_in(work_.path()), (Lines{"byte.png", "empty.png", "fax.g3", "folder", "in.png",
                                           "locked.png", "notes.txt"}));
}

// What a shell joins with `words`, each quoted.
std::string shell_words(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += " '" + word + "'";
  return joined;
}

// An input that cannot be read twice, a pipe or a FIFO, given as /dev/stdin
// or by its path, is turned as the same file would be.
TEST_F(RotationRun, APipeOrAFifoIsTurnedAsTheFileWouldBe) {
  ASSERT_EQ(mkfifo((work_ / "fifo").c_str(), 0600), 0);
  const std::string turnpix = shell_words(turnpix_command());
  const std::string inputs[] = {
      "cat in.png |" + turnpix + " /dev/stdin",
      "cat in.png > fifo & exec" + turnpix + " /dev/stdin < fifo",
      "cat in.png > fifo & exec" + turnpix + " fifo",
  };
  for (const std::vector<std::string>& job :
       {std::vector<std::string>{"30", "1"}, {"30", "2", "0"}}) {
    const Outcome from_file = run_turnpix(joined({"in.png"}, job), work_.path());
    ASSERT_EQ(from_file.exit_status, 0) << from_file.out << from_file.err;
    const std::string expected = read_file(work_ / "rotated.tif");
    for (const std::string& input : inputs) {
      SCOPED_TRACE(input + shell_words(job));
      fs::remove(work_ / "rotated.tif");
      const Outcome run = run_program("/bin/sh", {"-c", input + shell_words(job)}, work_.path());
      EXPECT_EQ(run.out, from_file.out);
      EXPECT_EQ(run.exit_status, 0) << run.err;
      EXPECT_EQ(read_file(work_ / "rotated.tif"), expected);
    }
  }
  // An empty one is as an empty file.
  const Outcome empty =
      run_program("/bin/sh", {"-c", ":|" + turnpix + " /dev/stdin 90 1"}, work_.path());
  EXPECT_EQ(empty.out, "Could not load /dev/stdin: it is empty\n");
  EXPECT_EQ(empty.exit_status, 1);
}

// Standard descriptors closed at the start take nothing from the run: the
// input and the temporary output never stand in for them, so nothing the run
// prints lands in its result.
TEST_F(RotationRun, ClosedStandardDescriptorsLeaveTheResultAsItIs) {
  ASSERT_EQ(run_turnpix({"in.png", "90", "1"}, work_.path()).exit_status, 0);
  const std::string expected = read_file(work_ / "rotated.tif");
  const std::string turnpix = shell_words(turnpix_command());
  std::vector<std::string> commands = {"exec" + turnpix + " in.png 90 1 <&- >&-",
                                       "cat in.png |" + turnpix + " /dev/stdin 90 1 >&-"};
  // Valgrind itself will not start without standard error.
  if (std::getenv("TURNPIX_TEST_VALGRIND") == nullptr) {
    commands.push_back("exec" + turnpix + " in.png 90 1 2>&-");
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    fs::remove(work_ / "rotated.tif");
    const Outcome run = run_program("/bin/sh", {"-c", command}, work_.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(read_file(work_ / "rotated.tif"), expected);
  }
}

// LibRaw decodes in OpenMP's threads, which libgomp binds to processors when
// asked to; a worker that may not bind them still decodes. A file of this
// size LibRaw takes for a raw frame of a camera that writes no header.
TEST_F(RotationRun, ARawDecodeInBoundThreadsEndsAsAnUnboundOne) {
  std::string raw(1976352, '\0');
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7919) >> 3);
  write_file(work_ / "frame.nef", raw);
  const Outcome unbound = run_turnpix({"frame.nef", "90", "1"}, work_.path());
  fs::remove(work_ / "rotated.tif");
  RunOptions options;
  options.environment = {"OMP_PROC_BIND=true"};
  const Outcome bound = run_turnpix({"frame.nef", "90", "1"}, work_.path(), options);
  EXPECT_EQ(bound.out, unbound.out);
  EXPECT_EQ(bound.exit_status, unbound.exit_status) << bound.out << bound.err;
  EXPECT_EQ(bound.err, unbound.err);
}

// 16-bit colour, 5-6-5 or 5-5-5, which neither function turns, is expanded
// to 24 bits, each level kept, and turned: a quarter turn moves every pixel
// of the library's own expansion exactly.
TEST_F(RotationRun, SixteenBitColourIsExpandedToTwentyFourBits) {
  const struct {
    std::string name;
    unsigned red, green, blue;  // masks
  } layouts[] = {{"565.bmp", FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK},
                 {"555.bmp", FI16_555_RED_MASK, FI16_555_GREEN_MASK, FI16_555_BLUE_MASK}};
  for (const auto& layout : layouts) {
    Image image(FreeImage_Allocate(5, 3, 16, layout.red, layout.green, layout.blue));
    for (unsigned y = 0; y < 3; ++y) {
      auto* line = reinterpret_cast<WORD*>(FreeImage_GetScanLine(image.get(), static_cast<int>(y)));
      for (unsigned x = 0; x < 5; ++x)
        line[x] = static_cast<WORD>((x * 7919U + y * 104729U) & 0x7FFFU);
    }
    save_image(image.get(), FIF_BMP, work_ / layout.name);
    Image expanded(FreeImage_ConvertTo24Bits(image.get()));
    for (const std::string function : {"1", "2"}) {
      SCOPED_TRACE(layout.name + " with function " + function);
      const std::string name = function == "1" ? "FreeImage_RotateClassic" : "FreeImage_RotateEx";
      const Outcome run = run_turnpix({layout.name, "90", function}, work_.path());
      EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
                "Expanding the 16-bit RGB image to 24 bits for " + name + "\n");
      EXPECT_EQ(run.exit_status, 0) << run.out;
      Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "rotated.tif").c_str(), 0));
      ASSERT_NE(rotated, nullptr);
      EXPECT_EQ(FreeImage_GetBPP(rotated.get()), 24U);
      if (function == "2") continue;  // the extended rotation resamples
      for (unsigned y = 0; y < 5; ++y) {
        for (unsigned x = 0; x < 3; ++x) {
          const RGBQUAD want = colour_at(expanded.get(), 4 - y, x);
          const RGBQUAD got = colour_at(rotated.get(), x, y);
          EXPECT_EQ(std::tuple(got.rgbRed, got.rgbGreen, got.rgbBlue),
                    std::tuple(want.rgbRed, want.rgbGreen, want.rgbBlue))
              << "at (" << x << ", " << y << ")";
        }
      }
    }
  }
}

TEST_F(RotationRun, EveryFailureAfterTheLoadReleasesWhatItHolds) {
  REQUIRE_CALL_TRACE();
  struct Failure {
    std::vector<std::string> arguments;
    std::string fail;
    std::string printed;
    Lines last_calls;
  };
  const Failure failures[] = {
      {{"in.png", "90", "2"},
       "FreeImage_RotateEx",
       "Using FreeImage_RotateEx, angle = 90, mask = TRUE\n"
       "FreeImage_RotateEx could not rotate this 24-bit image\n",
       {"FreeImage_RotateEx(image1, 90, 0, 0, 2.5, 1.5, 1) = NULL", "FreeImage_GetBPP(image1) = 24",
        "FreeImage_Unload(image1)"}},
      {{"in.png", "90", "1"},
       "FreeImage_Rotate",
       "Using FreeImage_RotateClassic, angle = 90\n"
       "FreeImage_RotateClassic could not rotate this 24-bit image\n",
       {"FreeImage_GetBPP(image1) = 24", "FreeImage_Unload(image1)"}},
      {{"in.png", "90", "1"},
       "FreeImage_GetFIFFromFilename",
       "Using FreeImage_RotateClassic, angle = 90\nNo format is known for rotated.tif\n",
       {"FreeImage_GetFIFFromFilename(\"rotated.tif\") = -1", "FreeImage_Unload(image1)",
        "FreeImage_Unload(image2)"}},
      {{"in.png", "90", "2", "0"},
       "FreeImage_SaveToHandle",
       "Using FreeImage_RotateEx, angle = 90, mask = FALSE\nCould not save rotated.tif\n",
       {"FreeImage_SaveToHandle(18, image2, io, handle, 0) = 0", "FreeImage_Unload(image1)",
        "FreeImage_Unload(image2)"}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.fail);
    fs::remove(trace_dir_ / "calls");
    const Outcome run = traced(f.arguments, f.fail);
    EXPECT_EQ(run.out, f.printed);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    const Lines calls = trace();
    ASSERT_GE(calls.size(), f.last_calls.size());
    EXPECT_EQ(Lines(calls.end() - static_cast<long>(f.last_calls.size()), calls.end()),
              f.last_calls);
    EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  }
}

TEST_F(RotationRun, TheOutputLandsInTheWorkingDirectory) {
  TempDir elsewhere;
  fs::create_directory(elsewhere / "out");
  const std::string input = (work_ / "in.png").string();
  const Outcome run = run_turnpix({input, "90", "1"}, elsewhere / "out");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(fs::exists(elsewhere / "out" / "rotated.tif"));
  EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
  EXPECT_FALSE(fs::exists(elsewhere / "rotated.tif"));
}

TEST_F(RotationRun, AQuarterTurnIsExact) {
  const unsigned width = 5;
  const unsigned height = 3;
  const Outcome run = run_turnpix({"in.png", "90", "1"}, work_.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  ASSERT_EQ(FreeImage_GetWidth(rotated.get()), height);
  ASSERT_EQ(FreeImage_GetHeight(rotated.get()), width);
  // A quarter turn counter-clockwise: the source's right column becomes the top row.
  for (unsigned y = 0; y < width; ++y) {
    for (unsigned x = 0; x < height; ++x) {
      const RGBQUAD want = pattern_colour(width - 1 - y, x);
      const RGBQUAD got = colour_at(rotated.get(), x, y);
      EXPECT_EQ(std::tuple(got.rgbRed, got.rgbGreen, got.rgbBlue),
                std::tuple(want.rgbRed, want.rgbGreen, want.rgbBlue))
          << "at (" << x << ", " << y << ")";
    }
  }
}

TEST_F(RotationRun, TiffInputIsQuietAndItsDamageIsReportedInTheFrame) {
  save_image(make_pattern_image(5, 3).get(), FIF_TIFF, work_ / "in.tif");
  Outcome run = run_turnpix({"in.tif", "90", "1"}, work_.path());
  EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
  EXPECT_EQ(run.err, "");

  const std::string tiff = read_file(work_ / "in.tif");
  write_file(work_ / "cut.tif", tiff.substr(0, tiff.size() / 2));
  run = run_turnpix({"cut.tif", "90", "1"}, work_.path());
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_status, 1);
  // libtiff names the routine that failed, and all of its routines begin "TIFF".
  EXPECT_NE(run.out.find("\n*** TIFF Format\nTIFFReadDirectory: "), std::string::npos) << run.out;
  const std::string last_line =
      "Could not load cut.tif: the file ends before its image data does\n";
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), last_line.size())), last_line);
}

// A little-endian TIFF of 8-bit grey that claims `width` x `height` pixels and
// holds one strip of as many bytes as it has room for, with a private tag
// libtiff does not know (65000), which it warns of as it reads the directory.
std::string grey_tiff_with_a_private_tag(std::uint16_t width, std::uint16_t height,
                                         std::size_t pixel_bytes) {
  std::string tiff = "II*";
  tiff += '\0';
  const auto put = [&tiff](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) tiff += static_cast<char>(value >> (8 * i));
  };
  put(8, 4);
  const std::uint32_t entries = 10;
  const std::uint32_t data_at = 8 + 2 + entries * 12 + 4;
  const std::uint32_t strip = static_cast<std::uint32_t>(width) * height;
  const std::uint32_t fields[][3] = {
      {256, 3, width},   {257, 3, height}, {258, 3, 8},      {259, 3, 1},     {262, 3, 1},
      {273, 4, data_at}, {277, 3, 1},      {278, 3, height}, {279, 4, strip}, {65000, 3, 7}};
  put(entries, 2);
  for (const auto& field : fields) {
    put(field[0], 2);
    put(field[1], 2);
    put(1, 4);
    put(field[2], 4);
  }
  put(0, 4);
  return tiff + std::string(pixel_bytes, '\x80');
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The lines of `text` that appear more than once, less the frames' own.
std::vector<std::string> repeated_lines(const std::string& text) {
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("*** ", 0) == 0) continue;
    if (++seen[line] == 2) repeated.push_back(line);
  }
  return repeated;
}

// The header's read and the full read report the same directory: each
// diagnostic is printed once, before the refusal when the run ends at the
// header. Which ones libtiff gives depends on its version (4.7 no longer
// reports a private tag).
TEST_F(RotationRun, EachDiagnosticOfTheHeaderIsPrintedOnce) {
  write_file(work_ / "tagged.tif", grey_tiff_with_a_private_tag(2, 2, 4));
  write_file(work_ / "huge.tif", grey_tiff_with_a_private_tag(65535, 65535, 4));
  Outcome run = run_turnpix({"tagged.tif", "90", "1"}, work_.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_LE(count_of(run.out, "65000"), 1U) << run.out;
  EXPECT_EQ(repeated_lines(run.out), std::vector<std::string>{}) << run.out;
  const std::string progress = "Using FreeImage_RotateClassic, angle = 90\n";
  ASSERT_GE(run.out.size(), progress.size());
  EXPECT_EQ(run.out.substr(run.out.size() - progress.size()), progress);

  fs::remove(work_ / "rotated.tif");

  run = run_turnpix({"huge.tif", "90", "1"}, work_.path());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_LE(count_of(run.out, "65000"), 1U) << run.out;
  EXPECT_EQ(repeated_lines(run.out), std::vector<std::string>{}) << run.out;
  const std::size_t claim = run.out.find("huge.tif claims 65535 x 65535 pixels of 8 bits");
  ASSERT_NE(claim, std::string::npos) << run.out;
  EXPECT_LT(run.out.rfind("***\n"), claim) << run.out;
  EXPECT_FALSE(fs::exists(work_ / "rotated.tif"));
}

TEST_F(RotationRun, ReadsEveryCommonFormatWhateverItsName) {
  struct Input {
    std::string name;
    FREE_IMAGE_FORMAT format;
    unsigned bpp;
  };
  const Input inputs[] = {
      {"in.png", FIF_PNG, 24},   {"in.bmp", FIF_BMP, 24},     {"in.jpg", FIF_JPEG, 24},
      {"in.tif", FIF_TIFF, 24},  {"in.gif", FIF_GIF, 8},      {"in.ppm", FIF_PPMRAW, 24},
      {"in.tga", FIF_TARGA, 24}, {"png-as.jpg", FIF_PNG, 24}, {"png-unnamed", FIF_PNG, 24},
  };
  for (const Input& input : inputs) {
    save_image(make_image_of_depth(6, 4, input.bpp).get(), input.format, work_ / input.name);
    for (const std::string function : {"1", "2"}) {
      SCOPED_TRACE(input.name + " with function " + function);
      const Outcome run = run_turnpix({input.name, "90", function}, work_.path());
      EXPECT_EQ(run.exit_status, 0) << run.out;
      EXPECT_EQ(run.err, "");
      Image rotated(FreeImage_Load(FIF_TIFF, (work_ / "rotated.tif").c_str(), 0));
      ASSERT_NE(rotated, nullptr);
      // The classic quarter turn swaps the sides; the extended one keeps the canvas.
      EXPECT_EQ(FreeImage_GetWidth(rotated.get()), function == "1" ? 4U : 6U);
      fs::remove(work_ / "rotated.tif");
    }
  }
}

// An 8-bit BMP of `width` x `height` whose pixels are run-length `data`, with
// a palette of index i as (3i, 255 - i, i).
std::string run_length_bmp(unsigned width, unsigned height, const std::string& data) {
  const auto le32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8U),
                       static_cast<char>(v >> 16U), static_cast<char>(v >> 24U)};
  };
  std::string palette;
  for (unsigned i = 0; i < 256; ++i) {
    palette += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 3), '\0'};
  }
  const std::uint32_t offset = 14 + 40 + 1024;
  return "BM" + le32(offset + static_cast<std::uint32_t>(data.size())) + le32(0) + le32(offset) +
         le32(40) + le32(width) + le32(height) + std::string("\x01\0\x08\0", 4) + le32(1) +
         le32(static_cast<std::uint32_t>(data.size())) + le32(2835) + le32(2835) + le32(256) +
         le32(0) + palette + data;
}

// The same palette and indices uncompressed, row 0 the bottom one.
Image flat_bitmap(unsigned width, unsigned height, const std::vector<std::vector<BYTE>>& rows) {
  Image flat(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
  for (unsigned i = 0; i < 256; ++i) {
    FreeImage_GetPalette(flat.get())[i] =
        RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 3), 0};
  }
  for (unsigned r = 0; r < height; ++r) {
    for (unsigned x = 0; x < width; ++x) {
      FreeImage_GetScanLine(flat.get(), static_cast<int>(r))[x] = rows[r][x];
    }
  }
  return flat;
}

// The colours of a quarter turn of `name` in the working directory, row by row.
std::vector<RGBQUAD> turned_colours(const fs::path& work, const std::string& name) {
  const Outcome run = run_turnpix({name, "90", "1"}, work);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  std::vector<RGBQUAD> colours;
  if (rotated == nullptr) return colours;
  for (unsigned y = 0; y < FreeImage_GetHeight(rotated.get()); ++y) {
    for (unsigned x = 0; x < FreeImage_GetWidth(rotated.get()); ++x) {
      const RGBQUAD c = colour_at(rotated.get(), x, y);
      colours.push_back(RGBQUAD{c.rgbBlue, c.rgbGreen, c.rgbRed, 0});
    }
  }
  fs::remove(work / "rotated.tif");
  return colours;
}

bool same_colours(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const RGBQUAD& x, const RGBQUAD& y) {
    return x.rgbRed == y.rgbRed && x.rgbGreen == y.rgbGreen && x.rgbBlue == y.rgbBlue;
  });
}

// An 8-bit run-length BMP may end its last row with an end-of-line code
// before the end-of-bitmap one, or with end-of-bitmap alone: either rotates,
// to the picture its pixels make uncompressed; so does one of an absolute
// run padded to a whole word, and one that jumps.
TEST_F(RotationRun, ARunLengthBmpRotatesHoweverItsLastRowEnds) {
  const std::string end_of_line("\0\0", 2);
  const std::string end_of_bitmap("\0\x01", 2);
  // Rows of 8 from the bottom: 5 of index 10r + 1, then 3 as they are.
  std::string rows;
  std::vector<std::vector<BYTE>> indices;
  for (unsigned r = 0; r < 3; ++r) {
    const auto a = static_cast<char>(10 * r + 1);
    rows += std::string{'\x05', a, '\0', '\x03'} + static_cast<char>(150 + r) +
            static_cast<char>(160 + r) + static_cast<char>(170 + r) + '\0';
    if (r < 2) rows += end_of_line;
    indices.push_back({static_cast<BYTE>(a), static_cast<BYTE>(a), static_cast<BYTE>(a),
                       static_cast<BYTE>(a), static_cast<BYTE>(a), static_cast<BYTE>(150 + r),
                       static_cast<BYTE>(160 + r), static_cast<BYTE>(170 + r)});
  }
  save_image(flat_bitmap(8, 3, indices).get(), FIF_BMP, work_ / "flat.bmp");
  write_file(work_ / "end-of-line-last.bmp",
             run_length_bmp(8, 3, rows + end_of_line + end_of_bitmap));
  write_file(work_ / "end-of-bitmap-only.bmp", run_length_bmp(8, 3, rows + end_of_bitmap));
  // Rows of 4: an absolute run of 3 and its pad byte, then 1 of 0x14; a jump
  // of one right, then 3 of 0x21; 4 of 0x31.
  const std::string jumps = std::string("\0\x03\x11\x12\x13\0\x01\x14\0\0", 10) +
                            std::string("\0\x02\x01\0\x03\x21", 6) + end_of_line + "\x04\x31" +
                            end_of_line + end_of_bitmap;
  write_file(work_ / "jumps.bmp", run_length_bmp(4, 3, jumps));
  save_image(
      flat_bitmap(4, 3, {{0x11, 0x12, 0x13, 0x14}, {0, 0x21, 0x21, 0x21}, {0x31, 0x31, 0x31, 0x31}})
          .get(),
      FIF_BMP, work_ / "jumps-flat.bmp");

  const std::vector<RGBQUAD> flat = turned_colours(work_.path(), "flat.bmp");
  ASSERT_EQ(flat.size(), 24U);
  for (const std::string name : {"end-of-line-last.bmp", "end-of-bitmap-only.bmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(same_colours(turned_colours(work_.path(), name), flat));
  }
  const std::vector<RGBQUAD> jumps_flat = turned_colours(work_.path(), "jumps-flat.bmp");
  ASSERT_EQ(jumps_flat.size(), 12U);
  EXPECT_TRUE(same_colours(turned_colours(work_.path(), "jumps.bmp"), jumps_flat));
}

}  // namespace

namespace {

// The pages of `images` as one file of `format`, written by FreeImage's
// multi-page writer.
void save_pages(FREE_IMAGE_FORMAT format, const fs::path& path, const std::vector<Image>& images) {
  FIMULTIBITMAP* file = FreeImage_OpenMultiBitmap(format, path.c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(file, nullptr);
  for (const Image& image : images) FreeImage_AppendPage(file, image.get());
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(file, 0));
}

// A PNG of FreeImage's with `chunks` after its IHDR: an animation's
// control chunks, whose frames after the first the test need not write.
std::string png_with(const fs::path& png, const std::string& chunks) {
  const std::string bytes = read_file(png);
  constexpr std::size_t after_ihdr = 8 + 25;
  return bytes.substr(0, after_ihdr) + chunks + bytes.substr(after_ihdr);
}

}  // namespace

TEST_F(RotationRun, AFileOfSeveralPicturesSaysItsFirstIsRotated) {
  std::vector<Image> three;
  three.reserve(3);
  for (int i = 0; i < 3; ++i) three.push_back(make_image_of_depth(6, 4, 8));
  save_pages(FIF_TIFF, work_ / "pages.tif", three);
  save_pages(FIF_GIF, work_ / "frames.gif", three);
  std::vector<Image> sizes;
  sizes.push_back(make_image_of_depth(16, 16, 24));
  sizes.push_back(make_image_of_depth(32, 32, 24));
  save_pages(FIF_ICO, work_ / "sizes.ico", sizes);
  save_image(make_image_of_depth(6, 4, 24).get(), FIF_TIFF, work_ / "one.tif");
  // A page, then its thumbnail: a reduced-resolution image is no page.
  {
    TIFF* tiff = start_rgb_tiff(work_ / "thumbnailed.tif");
    ASSERT_NE(tiff, nullptr);
    std::string rows(std::size_t{16} * 8 * 3, '\x40');
    TIFFWriteEncodedStrip(tiff, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFWriteDirectory(tiff);
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    set_rgb_tiff_fields(tiff);
    finish_rgb_tiff(tiff);
  }
  const fs::path png = work_ / "in.png";
  const std::string animation = png_chunk("acTL", big_endian32(4) + big_endian32(0));
  const std::string first_frame = png_chunk("fcTL", std::string(26, '\0'));
  write_file(work_ / "framed.png", png_with(png, animation + first_frame));
  write_file(work_ / "still.png", png_with(png, animation));

  const struct {
    const char* input;
    std::string line;  // before the Using line; none where empty
  } cases[] = {
      {"pages.tif", "pages.tif has 3 pages; the first is rotated"},
      {"frames.gif", "frames.gif has 3 frames; the first is rotated"},
      {"sizes.ico", "sizes.ico has 2 images; the first is rotated"},
      // The still image is no frame of the animation beside it.
      {"framed.png", "framed.png has 4 frames; the first is rotated"},
      {"still.png", "still.png has 5 images; the first is rotated"},
      {"one.tif", ""},
      {"thumbnailed.tif", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Outcome run = run_turnpix({c.input, "90", "1"}, work_.path());
    EXPECT_EQ(run.exit_status, 0);
    const std::string using_line = "Using FreeImage_RotateClassic, angle = 90\n";
    EXPECT_EQ(run.out, c.line.empty() ? using_line : c.line + "\n" + using_line);
  }
}

// A chain of directories that overlap, each claiming 65535 entries, costs
// the page count no more than a few megabytes of them: the run rotates its
// first page at once, where walking every entry took past its time budget.
TEST_F(RotationRun, APageCountOfOverlappingDirectoriesStaysCheap) {
  const auto le16 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8U)}; };
  const auto le32 = [&](std::uint32_t v) { return le16(v) + le16(v >> 16U); };
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
    return le16(tag) + le16(type) + le32(1) + le32(value);
  };
  constexpr std::uint32_t pixels_at = 8 + 2 + 12 * 9 + 4;
  constexpr std::uint32_t chain_at = pixels_at + 48;
  std::string bytes = "II*" + std::string(1, '\0') + le32(8) + le16(9) + entry(256, 3, 4) +
                      entry(257, 3, 4) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 2) +
                      entry(273, 4, pixels_at) + entry(277, 3, 3) + entry(278, 3, 4) +
                      entry(279, 4, 48) + le32(chain_at) + std::string(48, '\x40');
  constexpr std::uint32_t directories = 60000;
  constexpr std::uint32_t to_link = 2 + 12 * 65535;
  bytes.resize(chain_at + to_link + 4 * directories, '\0');
  for (std::uint32_t k = 0; k < directories; ++k) {
    const std::uint32_t at = chain_at + 4 * k;
    bytes.replace(at, 2, le16(0xFFFF));
    bytes.replace(at + to_link, 4, le32(k + 1 < directories ? at + 4 : 0));
  }
  write_file(work_ / "chain.tif", bytes);
  const Outcome run = run_turnpix({"chain.tif", "90", "1"}, work_.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
}
