// What turnpix knows of each format FreeImage reads: one row a format, in
// FreeImage's order, each column one defence. A header can claim any size,
// a reader can pass a cut file off as whole or read it as something else;
// the row says, for its format, how each is told. A cell without a reader
// says why, by its type, so no format falls through a defence by being
// forgotten. Each row is set by name in its format's file in formats/,
// beside the readers it names.
#ifndef TURNPIX_FORMAT_TABLE_H
#define TURNPIX_FORMAT_TABLE_H

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "image_source.h"
#include "library_words.h"
#include "load_verdict.h"

// What a header says the image is, before a byte of pixels is decoded.
struct Claim {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpp = 0;
};

// The least bytes of image data a claim needs, however well compressed, and
// the bytes of image data the file holds: the image's own data (strips or
// tiles, sub-blocks, BODY, IDAT, scans) where the format sets it apart, so
// that padding elsewhere cannot make up for it; else the whole file.
// A JPEG stream's scans stand beside them: libjpeg passes over every block
// a scan covers, however few its bytes, so that no floor can bound them
// (most_jpeg_scans, image_support.h).
struct Floor {
  static constexpr std::uint64_t whole_file = ~0ULL;
  std::uint64_t least = 0;
  std::uint64_t data = whole_file;
  std::uint64_t scans = 0;  // the most of any one JPEG stream the library decodes
  // Where the image data ends, walked packet by packet where the reader takes
  // run-length data through a buffer that hides a cut; 0 where not walked.
  std::uint64_t ends = 0;
};

// An image inside the file that the library decodes as well as, or instead
// of, the one the header describes, with its own claim and floor.
struct EmbeddedImage {
  Claim claim;
  Floor floor;
};

enum class ClaimFrom {
  library,  // FreeImage's header-only read (FIF_LOAD_NOPIXELS)
  // The library's header-only read, but where the row's reader finds that
  // it would decode the image (every scan of a progressive JPEG), the
  // reader gives the claim that read would, so that the image is decoded
  // once.
  library_unless_it_decodes,
  ours,   // the library reads no header alone: the row's reader does
  fixed,  // the format has one size: the row's reader gives it
};

// How the library's read of a file cut short shows in the reads it makes.
enum class CutShows {
  // The reader asks for exactly what it needs: any read that finds less
  // than it asked for means the file ended before its data did.
  short_read,
  // The reader reads ahead through a buffer, whose last fill of a whole file
  // comes back short once: a read that finds nothing left, or a second
  // short read, means the data ran on past the end.
  read_at_end,
  // The reader fails on a cut file itself; a short read says why it failed.
  fails_itself,
};

// A cell's reason for having no hook: `.floor = no_hook("why")`.
struct NoHook {
  const char* why;
};
constexpr NoHook no_hook(const char* why) { return NoHook{why}; }

// A cell of a row: a reader of the format, or the written reason there is
// none. Neither can be left out: a row that names neither does not compile.
template <typename Function>
class Hook {
 public:
  constexpr Hook(Function* hook) : hook_(hook) {}           // NOLINT(google-explicit-constructor)
  constexpr Hook(NoHook reason) : why_none_(reason.why) {}  // NOLINT(google-explicit-constructor)

  constexpr explicit operator bool() const { return hook_ != nullptr; }
  template <typename... Arguments>
  auto operator()(Arguments&&... arguments) const {
    return hook_(std::forward<Arguments>(arguments)...);
  }
  // Why there is no hook; null where there is one.
  constexpr const char* why_none() const { return hook_ != nullptr ? nullptr : why_none_; }

 private:
  Function* hook_ = nullptr;
  const char* why_none_ = nullptr;
};

using ClaimReader = bool(ImageSource& source, Claim& claim);
using FloorReader = Floor(ImageSource& source, const Claim& claim);
using EmbeddedReader = void(ImageSource& source, std::vector<EmbeddedImage>& images);
// A block of metadata the library would crash on or misread, kept from it
// by a patch of the bytes it is shown and noted in the verdict with
// note_left_out, or refused there as misread; false where there is none.
using Concealer = bool(ImageSource& source, LoadVerdict& verdict);
// What the library would misread, told before decoding: the words of the
// refusal, or null.
using MisreadReader = const char*(ImageSource& source);
// Takes the library's full read and returns the image as the file means
// it, or null with the verdict's `misread` (or `ends_early`) set.
using Mender = FIBITMAP*(ImageSource& source, FIBITMAP* image, LoadVerdict& verdict);
// The images the file holds, of which the library reads the first.
using PageCounter = PageCount(ImageSource& source);
// The memory the decoder holds beside the image at its most, for the
// claim's budget.
using DecodingReader = std::uint64_t(ImageSource& source, const Claim& claim);

// Where a row's claim comes from, and its reader.
struct ClaimRule {
  ClaimFrom from;
  // For `ours`, `fixed` and `library_unless_it_decodes` (see ClaimFrom);
  // false where the header cannot be read. For `library`, where there is
  // one, it takes the claim the library read and widens it where the picture
  // is larger than the library's header (a first frame on its canvas).
  ClaimReader* reader;
};
constexpr ClaimRule library_header() { return {ClaimFrom::library, nullptr}; }
constexpr ClaimRule library_header_widened_by(ClaimReader* reader) {
  return {ClaimFrom::library, reader};
}
constexpr ClaimRule library_unless_it_decodes(ClaimReader* reader) {
  return {ClaimFrom::library_unless_it_decodes, reader};
}
constexpr ClaimRule our_reader(ClaimReader* reader) { return {ClaimFrom::ours, reader}; }
constexpr ClaimRule fixed_size(ClaimReader* reader) { return {ClaimFrom::fixed, reader}; }

// How a cut file shows in the library's reads: one way for the format, or
// a reader that tells it of the file.
class CutRule {
 public:
  constexpr CutRule(CutShows shows) : shows_(shows) {}        // NOLINT(google-explicit-constructor)
  constexpr CutRule(CutShows (*reader)(ImageSource& source))  // NOLINT(google-explicit-constructor)
      : of_(reader) {}
  CutShows of(ImageSource& source) const { return of_ != nullptr ? of_(source) : shows_; }

 private:
  CutShows shows_ = CutShows::short_read;
  CutShows (*of_)(ImageSource& source) = nullptr;
};

// The library's words, any of which means that the file ended before its
// image data did (`ended`), or that the pixels it gives are not the file's
// (`damage`) (library_words.h). Or the reason it has none.
class LibraryWords {
 public:
  constexpr LibraryWords(const LibraryWord* ended, const LibraryWord* damage)
      : ended_(ended), damage_(damage) {}
  constexpr LibraryWords(NoHook reason)  // NOLINT(google-explicit-constructor)
      : why_none_(reason.why) {}

  const LibraryWord* ended() const { return ended_; }
  const LibraryWord* damage() const { return damage_; }
  constexpr const char* why_none() const { return why_none_; }

 private:
  const LibraryWord* ended_ = no_library_words;
  const LibraryWord* damage_ = no_library_words;
  const char* why_none_ = nullptr;
};

// A format's row, set by name in its format's file (formats/), as
//   extern const FormatRow bmp_row = {.format = FIF_BMP, .name = "BMP", ...};
struct FormatRow {
  FREE_IMAGE_FORMAT format;
  const char* name;  // FreeImage_GetFormatFromFIF's name for it
  ClaimRule claim;
  Hook<FloorReader> floor;
  Hook<EmbeddedReader> embedded;  // images inside it, weighed as claims of their own
  CutRule cut;
  LibraryWords words;
  Hook<Concealer> conceal;
  Hook<MisreadReader> misread;
  Hook<Mender> mend;
  // Where none, a few rows is all, which the run's base covers.
  Hook<DecodingReader> decoding;
  Hook<PageCounter> pages;
};

// The reasons that recur, for the cells they leave without a hook.
inline constexpr const char* only_its_image =
    "FreeImage decodes only the image its header describes";
inline constexpr const char* none_known = "none known";
inline constexpr const char* shows_in_reads = "a cut file shows in the reads it makes";
inline constexpr const char* fails_and_says = "it fails on a cut or damaged file and says so";
inline constexpr const char* no_known_crash = "no metadata reader of it known to crash";
inline constexpr const char* row_at_a_time =
    "it decodes into the image a row, strip or tile at a time; the base covers its buffers";
inline constexpr const char* refused_first = "what it misreads is refused before it decodes";
inline constexpr const char* mended_after = "what it misreads is mended once it has decoded";
inline constexpr const char* one_image = "the format holds one image";

// The rows, in FreeImage's order.
std::span<const FormatRow* const> format_rows();

// The row of `format`, or null where there is none.
const FormatRow* format_row(FREE_IMAGE_FORMAT format);

// The format of an input the library knows by neither its content nor its
// name, where a row's readers know it for a form their conceal shows the
// library as one it reads (a cursor as an icon, a bare DIB as a BMP), or
// one their misread can say why it cannot; else FIF_UNKNOWN.
FREE_IMAGE_FORMAT format_of_form(ImageSource& source, const char* name);

// Whether the library's messages since the last forget_library_messages
// hold any of `words`.
bool library_said_any(const LibraryWord* words);

#endif
