// The loader against the real library. The test links with --wrap for the
// library calls the loader makes, so that each call, its arguments and its
// result are recorded on their way through.
#include "image_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {
// Records, as text and in the order made, the library calls that loading an image causes, then
// compares the whole list with the one expected. The wrappers append to this shared list after the
// real call has returned, so an entry holds both arguments and result. The fixture's `load`
// empties the list, runs the loader once and hands back a copy. Since whole lists are compared in
// most tests, an extra, absent or reordered call fails them just as a wrong argument does.
std::vector<std::string> calls;
}

// The linker fixes these names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
// The linker binds these names to the library's own functions. A wrapper has to call through them:
// the plain name would lead back to the wrapper and recurse without end.
FREE_IMAGE_FORMAT __real_FreeImage_GetFileType(const char* path, int size);
FREE_IMAGE_FORMAT __real_FreeImage_GetFIFFromFilename(const char* path);
BOOL __real_FreeImage_FIFSupportsReading(FREE_IMAGE_FORMAT format);
FIBITMAP* __real_FreeImage_Load(FREE_IMAGE_FORMAT format, const char* path, int flags);

FREE_IMAGE_FORMAT __wrap_FreeImage_GetFileType(const char* path, int size) {
  const FREE_IMAGE_FORMAT format = __real_FreeImage_GetFileType(path, size);
  // The format is written as its enum number, so an unknown one reads -1 and PNG reads 13 in the
  // expected lists.
  calls.push_back("GetFileType(" + std::string(path) + ", " + std::to_string(size) +
                  ") = " + std::to_string(format));
  return format;
}

FREE_IMAGE_FORMAT __wrap_FreeImage_GetFIFFromFilename(const char* path) {
  const FREE_IMAGE_FORMAT format = __real_FreeImage_GetFIFFromFilename(path);
  calls.push_back("GetFIFFromFilename(" + std::string(path) + ") = " + std::to_string(format));
  return format;
}

BOOL __wrap_FreeImage_FIFSupportsReading(FREE_IMAGE_FORMAT format) {
  const BOOL readable = __real_FreeImage_FIFSupportsReading(format);
  calls.push_back("FIFSupportsReading(" + std::to_string(format) +
                  ") = " + std::to_string(readable));
  return readable;
}

FIBITMAP* __wrap_FreeImage_Load(FREE_IMAGE_FORMAT format, const char* path, int flags) {
  FIBITMAP* image = __real_FreeImage_Load(format, path, flags);
  // Only whether an image came back is recorded, as its address could not be predicted in an
  // expected string.
  calls.push_back("Load(" + std::to_string(format) + ", " + path + ", " + std::to_string(flags) +
                  ") = " + (image != nullptr ? "image" : "null"));
  return image;
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

using Calls = std::vector<std::string>;

class LoadAnyImage : public ::testing::Test {
 protected:
  void SetUp() override { calls.clear(); }

  // Loads `name` from the test's directory and returns the calls it made;
  // `loaded` tells whether an image came back.
  Calls load(const std::string& name, bool& loaded, int flags = 0) {
    // Drops whatever writing the input or an earlier load in the same test recorded, so the list
    // covers this load alone.
    calls.clear();
    Image image(load_any_image(path(name).c_str(), flags));
    loaded = image != nullptr;
    return calls;
  }

  // Both the loader's argument and the expected strings are built here, so the paths in them match
  // character for character.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  void write_png(const std::string& name) const {
    save_image(make_pattern_image(4, 3).get(), FIF_PNG, dir_ / name);
  }

  // WBMP has no signature: only its name tells the library what it is.
  void write_wbmp(const std::string& name) const {
    save_image(make_image_of_depth(4, 3, 1).get(), FIF_WBMP, dir_ / name);
  }

  void write_junk(const std::string& name) const {
    write_file(dir_ / name, "this is not an image\n");
  }

  // GoogleTest builds a new fixture for each test, so files written by one are not found by
  // another.
  TempDir dir_;
};

// The same PNG content goes under no extension, the right one, a wrong one and an unknown one.
// GetFIFFromFilename is absent from the list, which shows the name was not consulted.
TEST_F(LoadAnyImage, TakesTheFormatFromTheSignatureWhateverTheName) {
  for (const std::string name : {"picture", "picture.png", "picture.bmp", "picture.xyz"}) {
    write_png(name);
    bool loaded = false;
    EXPECT_EQ(load(name, loaded),
              (Calls{"GetFileType(" + path(name) + ", 0) = 13", "FIFSupportsReading(13) = 1",
                     "Load(13, " + path(name) + ", 0) = image"}));
    EXPECT_TRUE(loaded) << name;
  }
}

TEST_F(LoadAnyImage, FallsBackOnTheNameOnlyWhenTheSignatureGivesNothing) {
  write_wbmp("mark.wbmp");
  bool loaded = false;
  EXPECT_EQ(load("mark.wbmp", loaded), (Calls{"GetFileType(" + path("mark.wbmp") + ", 0) = -1",
                                              "GetFIFFromFilename(" + path("mark.wbmp") + ") = 19",
                                              "FIFSupportsReading(19) = 1",
                                              "Load(19, " + path("mark.wbmp") + ", 0) = image"}));
  EXPECT_TRUE(loaded);

  // The same kind of file without its extension: both lookups give -1, and the loader stops before
  // asking for a reader. `loaded` is still true from the first half, so the load has to reset it.
  write_wbmp("mark");
  EXPECT_EQ(load("mark", loaded), (Calls{"GetFileType(" + path("mark") + ", 0) = -1",
                                         "GetFIFFromFilename(" + path("mark") + ") = -1"}));
  EXPECT_FALSE(loaded);
}

// The name promises PNG but the content is text, so Load gives null. The list ends there: no other
// format is tried.
TEST_F(LoadAnyImage, ReturnsTheResultOfALoadByNameEvenWhenItFails) {
  write_junk("junk.png");
  bool loaded = true;
  EXPECT_EQ(load("junk.png", loaded),
            (Calls{"GetFileType(" + path("junk.png") + ", 0) = -1",
                   "GetFIFFromFilename(" + path("junk.png") + ") = 13",
                   "FIFSupportsReading(13) = 1", "Load(13, " + path("junk.png") + ", 0) = null"}));
  EXPECT_FALSE(loaded);
}

TEST_F(LoadAnyImage, NeverLoadsWithoutAReadableFormat) {
  bool loaded = true;
  write_junk("junk.xyz");
  EXPECT_EQ(load("junk.xyz", loaded), (Calls{"GetFileType(" + path("junk.xyz") + ", 0) = -1",
                                             "GetFIFFromFilename(" + path("junk.xyz") + ") = -1"}));
  EXPECT_FALSE(loaded);

  // The library knows fax G3 by name but has no reader for it.
  write_junk("fax.g3");
  EXPECT_EQ(load("fax.g3", loaded), (Calls{"GetFileType(" + path("fax.g3") + ", 0) = -1",
                                           "GetFIFFromFilename(" + path("fax.g3") + ") = 27",
                                           "FIFSupportsReading(27) = 0"}));
  EXPECT_FALSE(loaded);

  // This file was never written; its list has the same shape as that of junk under an unknown
  // extension.
  EXPECT_EQ(load("missing.xyz", loaded),
            (Calls{"GetFileType(" + path("missing.xyz") + ", 0) = -1",
                   "GetFIFFromFilename(" + path("missing.xyz") + ") = -1"}));
  EXPECT_FALSE(loaded);
}

TEST_F(LoadAnyImage, FindsNothingForAFormatWhosePluginIsDisabled) {
  write_png("picture.png");
  FreeImage_SetPluginEnabled(FIF_PNG, FALSE);
  bool loaded = true;
  const Calls made = load("picture.png", loaded);
  // The switch acts on the whole process, so PNG is enabled again before anything is checked, and
  // later tests can still read it.
  FreeImage_SetPluginEnabled(FIF_PNG, TRUE);
  EXPECT_EQ(made, (Calls{"GetFileType(" + path("picture.png") + ", 0) = -1",
                         "GetFIFFromFilename(" + path("picture.png") + ") = -1"}));
  EXPECT_FALSE(loaded);
}

TEST_F(LoadAnyImage, HandsTheFlagsToTheLoadUnchanged) {
  write_png("picture.png");
  bool loaded = false;
  const Calls made = load("picture.png", loaded, PNG_IGNOREGAMMA);
  // Stops the test if the count is off, since `back()` on an empty list is undefined.
  ASSERT_EQ(made.size(), 3U);
  // PNG_IGNOREGAMMA is 1, unlike the default 0 of the other tests, so a loader that passed a fixed
  // 0 would fail here.
  EXPECT_EQ(made.back(), "Load(13, " + path("picture.png") + ", 1) = image");
}

}  // namespace
