// XPM: each pixel is `cpp` characters of a quoted row; the values string,
// the first in the file, gives the sides and `cpp`.
#include <cstdio>
#include <string>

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
  unsigned width = 0;
  unsigned height = 0;
  unsigned colours = 0;
  unsigned cpp = 0;
  if (std::sscanf(values, "%u %u %u %u", &width, &height, &colours, &cpp) != 4) return floor;
  floor.least = times(times(width, height), cpp);
  return floor;
}
