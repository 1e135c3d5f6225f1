#include "image_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>

#include "stdout_capture.h"

namespace {

struct Framing {
  FREE_IMAGE_FORMAT format;
  std::string message;
  std::string printed;
};

TEST(PrintLibraryMessage, FramesTheMessageExactly) {
  const Framing cases[] = {
      {FIF_PNG, "Bad CRC", "\n*** PNG Format\nBad CRC ***\n"},
      {FIF_JPEG, "%d of %s at 100%", "\n*** JPEG Format\n%d of %s at 100% ***\n"},
      {FIF_TIFF, "", "\n*** TIFF Format\n ***\n"},
      {FIF_BMP, "ends a line\n", "\n*** BMP Format\nends a line\n ***\n"},
      {FIF_UNKNOWN, "no format", "\n*** (null) Format\nno format ***\n"},
      {static_cast<FREE_IMAGE_FORMAT>(50), "x", "\n*** (null) Format\nx ***\n"},
  };
  for (const Framing& c : cases) {
    StdoutCapture capture;
    print_library_message(c.format, c.message.c_str());
    EXPECT_EQ(capture.finish(), c.printed) << "message: \"" << c.message << '"';
  }
}

TEST(PrintLibraryMessage, ReceivesTheLibrarysDiagnostics) {
  FreeImage_SetOutputMessage(print_library_message);
  StdoutCapture capture;
  EXPECT_EQ(FreeImage_Load(FIF_PNG, "/nonexistent/picture.png", 0), nullptr);
  EXPECT_EQ(capture.finish(),
            "\n*** PNG Format\nFreeImage_Load: failed to open file /nonexistent/picture.png ***\n");
  FreeImage_SetOutputMessage(nullptr);
}

}  // namespace

namespace {

TEST(RouteTiffMessagesToSink, FramesLibtiffsReportsButTheUnknownTagNoise) {
  route_tiff_messages_to_sink();
  StdoutCapture capture;
  // The noise as libtiff 4.5 and 4.7 word it: FreeImage's questions, and a
  // directory's tags, GDAL's among them, in the first directory and in EXIF's.
  TIFFError("TIFFFieldWithTag", "Internal error, unknown tag 0x%x", 0x829a);
  TIFFWarning("TIFFFieldWithTag", "Warning, unknown tag 0x%x", 0x829d);
  TIFFWarning("TIFFReadDirectory", "Unknown field with tag %d (0x%x) encountered", 42113, 42113);
  TIFFWarning("TIFFReadCustomDirectory", "Unknown field with tag %d (0x%x) encountered", 59932,
              59932);
  TIFFError("TIFFFieldWithTag", "Internal error, %s", "something else");
  // Setting a tag libtiff does not know is a fault of the writer's, not noise.
  TIFFError("TIFFSetField", "%s: Unknown tag %u", "rotated.tif", 42113U);
  TIFFError("TIFFReadDirectory", "Internal error, unknown tag 0x%x", 0x829a);
  TIFFError(nullptr, "%s at 100%%", "no module");
  EXPECT_EQ(capture.finish(),
            "\n*** TIFF Format\nTIFFFieldWithTag: Internal error, something else ***\n"
            "\n*** TIFF Format\nTIFFSetField: rotated.tif: Unknown tag 42113 ***\n"
            "\n*** TIFF Format\nTIFFReadDirectory: Internal error, unknown tag 0x829a ***\n"
            "\n*** TIFF Format\nno module at 100% ***\n");
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

}  // namespace
