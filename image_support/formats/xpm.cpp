// XPM: each pixel is `cpp` characters of a quoted row; the values string,
// the first in the file, gives the sides and `cpp`.
#include <cstdio>
#include <cstdlib>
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
