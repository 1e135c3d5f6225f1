// FreeImage's 8-bit run-length reader, walked over the file's own bytes. It
// cuts a run off at its row's end, as the file means; but of a literal run
// longer than what is left of the row it reads only what fits and takes the
// rest for codes, and after a jump past a row's end it fails at the next
// run. It stops once its rows are full and calls that a failure unless the
// end-of-bitmap code came: a last row ended with an end-of-line code, as
// ImageMagick writes them, or a jump past the last row, which leaves the
// rest unset as every reader does, would not load.
#include <algorithm>

#include "bmp_layout.h"
#include "bytes.h"

namespace bmp {

RunWalk walk_runs(ImageSource& source, const Layout& layout) {
  RunWalk walk;
  const std::int64_t width = layout.width;
  const auto height = static_cast<std::int64_t>(layout.rows());
  ForwardBytes bytes(source, layout.pixels_at, true);
  std::int64_t row = 0;
  std::int64_t column = 0;
  while (row < height) {
    unsigned char code = 0;
    if (!bytes.next(code)) return walk;
    if (code != 0) {  // a run: its count, then the index it repeats
      if (column > width) {
        walk.crosses = true;
        return walk;
      }
      bytes.skip(1);
      column += std::min<std::int64_t>(code, width - column);
      continue;
    }
    const auto escape_at = static_cast<long long>(bytes.at());
    if (!bytes.next(code)) return walk;
    if (code == 0) {  // the end of a row
      column = 0;
      if (++row == height) walk.end = escape_at;
    } else if (code == 1) {  // the end, as the reader wants it
      return walk;
    } else if (code == 2) {  // a jump right and down
      unsigned char right = 0;
      unsigned char down = 0;
      if (!bytes.next(right) || !bytes.next(down)) return walk;
      column += right;
      row += down;
      if (row >= height) walk.end = escape_at;
    } else {  // that many indices as they are, to a whole word
      if (code > width - column) {
        walk.crosses = true;
        return walk;
      }
      bytes.skip(code + (code & 1U));
      column += code;
    }
  }
  return walk;
}

}  // namespace bmp
