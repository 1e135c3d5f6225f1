// Where turnpix meets FreeImage beyond single calls: the format-detecting
// loader, the message sink and what feeds it, and the classic rotation.
#ifndef TURNPIX_IMAGE_SUPPORT_H
#define TURNPIX_IMAGE_SUPPORT_H

#include <FreeImage.h>

#include "image_source.h"

// The most scans a JPEG stream may have. Encoders write a few dozen at most:
// libjpeg's own progression writes 10 for colour (6 for grey), and the
// optimised ones stay well under 100, so a stream of more is no photograph.
constexpr unsigned long long most_jpeg_scans = 100;

// Asked between a file's header and its pixels: whether to decode them.
// `admit` only decides; the caller reports a refusal, after the diagnostics
// of the header's read.
// A claim to weigh: the size and depth a header gives, the library's image
// of the header where it read one alone (its palette and sample type; null
// otherwise), and the memory the format's decoder takes beside the image.
struct WeighedClaim {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
  FIBITMAP* header = nullptr;
  unsigned long long decoding = 0;
};

struct LoadAdmission {
  bool (*admit)(const WeighedClaim& claim, void* context) = nullptr;
  void* context = nullptr;
  bool refused = false;  // set when `admit` said no, or the file cannot hold the claim:
  bool too_small = false;
  unsigned long long holds = 0;  // the file's size, when too small
  // Where the file's size would hold the claim but its image data, set
  // apart from the rest, does not: how many bytes that data is.
  bool data_apart = false;
  unsigned long long image_data = 0;
  // Where a JPEG stream the library would decode has more scans than any
  // photograph (most_jpeg_scans): how many.
  unsigned long long scans = 0;
  // The claim weighed: the header's, or that of an image inside the file.
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
};

// Loads the image `source` holds, finding its format from its content first
// and from `name` (the path the user gave) only when the content names none.
// Returns a null handle when no readable format is found or the load fails; a
// returned image belongs to the caller, who releases it with FreeImage_Unload.
// Prints nothing of its own. What it does for each format is the format's
// row in format_table.h; a format with no row is not read.
//
// With `admission`, the header is read first (by FreeImage where the format
// can read one alone, else by the row's reader) and the pixels decoded only
// when the image data can hold what the header claims, and every image
// inside the file the library would decode too, and `admission->admit`
// agrees to each; otherwise no image, with `admission->refused` set. What the
// library reports of the header is then printed once: dropped when the full
// read follows, which reports it again.
//
// A file that ends before the image data it describes gives no image, with
// `source.ends_early` set, where the reader would have passed it off as
// whole; one whose data the library says would not decode, with
// `source.damaged`; one the library would misread, with `source.misread`;
// one of no format it reads, by content or by name, with
// `source.unread_format`.
FIBITMAP* load_any_image(ImageSource& source, const char* name, int flags,
                         LoadAdmission* admission = nullptr);

// FreeImage's diagnostic callback: prints `message` on standard output,
// framed by marker lines and headed by the short name of `format`. The frame
// ends a line, so a line-buffered standard output has it out at once.
void print_library_message(FREE_IMAGE_FORMAT format, const char* message);

// From hold_library_messages on, print_library_message keeps what it would
// print; release_library_messages prints what it kept, in order, or drops
// it, and prints as it comes again.
void hold_library_messages();
void release_library_messages(bool print);
// Or prints the first it kept alone: once a write has failed, the library's
// later messages are its echoes (a full disk gave 17 frames of the same).
void release_first_library_message();

// Holds the library's messages for as long as it lives, then prints them,
// unless told otherwise first: no early return can leave later messages
// swallowed.
class HeldLibraryMessages {
 public:
  HeldLibraryMessages() { hold_library_messages(); }
  ~HeldLibraryMessages() {
    if (holding_) release_library_messages(true);
  }
  HeldLibraryMessages(const HeldLibraryMessages&) = delete;
  HeldLibraryMessages& operator=(const HeldLibraryMessages&) = delete;
  void drop() { release(false); }
  void print_first() {
    if (holding_) release_first_library_message();
    holding_ = false;
  }

 private:
  void release(bool print) {
    if (holding_) release_library_messages(print);
    holding_ = false;
  }
  bool holding_ = true;
};

// Whether print_library_message was given a message that holds `text`
// since the last call of forget_library_messages.
void forget_library_messages();
bool library_said(const char* text);

// FreeImage reads TIFF files with the system's libtiff, whose errors and
// warnings bypass FreeImage's callback and go to standard error. This sends
// them to print_library_message under the TIFF format's name instead, all but
// the reports of an unknown tag that FreeImage's metadata reading causes for
// every TIFF.
void route_tiff_messages_to_sink();

// From now on, drops libtiff's messages that name `field` too (up to four).
void drop_tiff_messages_naming(const char* field);

// The library's classic rotation: FreeImage_RotateClassic where the
// installed header declares it, else its documented replacement in 3.18,
// FreeImage_Rotate with no background colour, which turns the same way.
FIBITMAP* rotate_classic(FIBITMAP* dib, double angle);

#endif
