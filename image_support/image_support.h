// Where turnpix meets FreeImage beyond single calls: the format-detecting
// loader, the message sink and what feeds it, and the classic rotation.
#ifndef TURNPIX_IMAGE_SUPPORT_H
#define TURNPIX_IMAGE_SUPPORT_H

#include <FreeImage.h>

#include "image_source.h"
#include "load_verdict.h"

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
};

// An image the loader read, or none, and its verdict. The image belongs to
// the caller, who releases it with FreeImage_Unload.
struct LoadedImage {
  FIBITMAP* image = nullptr;
  LoadVerdict verdict;
  FREE_IMAGE_FORMAT format = FIF_UNKNOWN;  // what the library read it as
};

// Loads the image `source` holds, finding its format from its content first
// and from `name` (the path the user gave) only when the content names none.
// Gives no image when no readable format is found or the load fails.
// Prints nothing of its own. What it does for each format is the format's
// row in format_table.h; a format with no row is not read.
//
// With `admission`, the header is read first (by FreeImage where the format
// can read one alone, else by the row's reader) and the pixels decoded only
// when the image data can hold what the header claims, and every image
// inside the file the library would decode too, and `admission->admit`
// agrees to each; otherwise no image, with the verdict's `claim` saying why.
// What the library reports of the header is then printed once: dropped when
// the full read follows, which reports it again.
//
// A file that ends before the image data it describes gives no image, with
// `ends_early` in the verdict, where the reader would have passed it off as
// whole; one whose data the library says would not decode, with `damaged`;
// one the library would misread, with `misread`; one of no format it reads,
// by content or by name, with `unread_format`. An image comes with the
// blocks of metadata kept from the library (`left_out`).
LoadedImage load_any_image(ImageSource& source, const char* name, int flags,
                           const LoadAdmission* admission = nullptr);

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
// libtiff's noise.
void route_tiff_messages_to_sink();

// Whether a report of libtiff's, from `module` (null for none), is noise:
// a tag it has no definition of, which FreeImage asks it about or a
// directory holds. Every handler of libtiff's reports passes these over.
bool is_libtiff_noise(const char* module, const char* text);

// From now on, drops libtiff's messages that name `field` too (up to four).
void drop_tiff_messages_naming(const char* field);

// The library's classic rotation: FreeImage_RotateClassic where the
// installed header declares it, else its documented replacement in 3.18,
// FreeImage_Rotate with no background colour, which turns the same way.
FIBITMAP* rotate_classic(FIBITMAP* dib, double angle);

#endif
