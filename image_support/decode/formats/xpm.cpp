// XPM: each pixel is `cpp` characters of a quoted row; the values string,
// the first in the file, gives the sides and `cpp`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "format_readers.h"
#include "text_formats.h"

Floor xpm_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  std::string text = text_up_to(source, '"');
  if (text.empty() || text.back() != '"') return floor;
  // The values string itself: what follows the first quote.
  char values[64] = {};
  if (seek_image_source(source, static_cast<long long>(text.size()), SEEK_SET) < 0) return floor;
  read_image_source(source, values, sizeof values - 1);
  // The width, the height, the colours and the characters a pixel.
  std::uint64_t numbers[4] = {};
  char* at = values;
  for (std::uint64_t& number : numbers) {
    char* after = nullptr;
    number = std::strtoull(at, &after, 10);
    if (after == at) return floor;
    at = after;
  }
  floor.least = times(times(numbers[0], numbers[1]), numbers[3]);
  return floor;
}

namespace {

// The next quoted string, as FreeImage reads it: from the next quote to the
// one after it; false where the file ends first. Strings longer than a
// colour's are cut, as only their start is looked at.
bool next_string(ForwardBytes& bytes, std::string& text) {
  unsigned char c = 0;
  do {
    if (!bytes.next(c)) return false;
  } while (c != '"');
  text.clear();
  for (;;) {
    if (!bytes.next(c)) return false;
    if (c == '"') return true;
    if (text.size() < 256) text += static_cast<char>(c);
  }
}

// Whether the colour of a colour string, past its `cpp` characters, is
// None in the colour visual, as FreeImage finds it.
bool is_none(const std::string& colour, std::size_t cpp) {
  if (colour.size() < cpp) return false;
  std::string keys = colour.substr(cpp);
  for (char& c : keys) {
    if (c == '\t') c = ' ';
  }
  const std::size_t visual = keys.find(" c ");
  if (visual == std::string::npos) return false;
  std::size_t at = visual + 3;
  while (at < keys.size() && keys[at] == ' ') ++at;
  return keys.compare(at, 4, "None") == 0 || keys.compare(at, 4, "none") == 0;
}

// The colours of the values string, and which of them are None: at most
// `most` looked at.
struct Colours {
  std::uint64_t count = 0;
  std::vector<bool> none;
  bool any_none = false;
};

bool read_colours(ImageSource& source, Colours& colours, std::uint64_t most) {
  ForwardBytes bytes(source, 0);
  std::string text;
  if (!next_string(bytes, text)) return false;
  // The width, the height, the colours and the characters a pixel.
  std::uint64_t values[4] = {};
  const char* at = text.c_str();
  for (std::uint64_t& value : values) {
    char* after = nullptr;
    value = std::strtoull(at, &after, 10);
    if (after == at) return false;
    at = after;
  }
  colours.count = values[2];
  const std::uint64_t looked = std::min<std::uint64_t>(colours.count, most);
  for (std::uint64_t i = 0; i < looked; ++i) {
    if (!next_string(bytes, text)) return false;
    const bool none = is_none(text, values[3]);
    colours.none.push_back(none);
    colours.any_none = colours.any_none || none;
  }
  return true;
}

// A file of more colours than this, which FreeImage reads as 24-bit, is
// not looked into for None beyond them.
constexpr std::uint64_t most_colours_looked_at = 4096;

}  // namespace

// FreeImage reads the colour None as white. Beside 256 colours or fewer it
// makes a palette, whose transparency xpm_mend sets; beside more, 24-bit
// colour with no room for it.
const char* xpm_misread(ImageSource& source) {
  Colours colours;
  if (!read_colours(source, colours, most_colours_looked_at) || colours.count <= 256) {
    return nullptr;
  }
  return colours.any_none ? "FreeImage misreads XPM transparency beside more than 256 colours"
                          : nullptr;
}

FIBITMAP* xpm_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  Colours colours;
  if (FreeImage_GetBPP(image) != 8 || !read_colours(source, colours, 256) || !colours.any_none) {
    return image;
  }
  BYTE alpha[256];
  std::fill(alpha, alpha + 256, 255);
  for (std::size_t i = 0; i < colours.none.size(); ++i) {
    if (colours.none[i]) alpha[i] = 0;
  }
  FreeImage_SetTransparencyTable(image, alpha, static_cast<int>(colours.none.size()));
  return image;
}

// The row.
extern const FormatRow xpm_row = {
    .format = FIF_XPM,
    .name = "XPM",
    .claim = library_header(),
    .floor = xpm_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::fails_itself,
    .words = no_hook(fails_and_says),
    .conceal = no_hook(no_known_crash),
    .misread = xpm_misread,
    .mend = xpm_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
