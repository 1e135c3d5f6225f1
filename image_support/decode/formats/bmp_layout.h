// A BMP's layout as the file itself holds it, beneath the form FreeImage is
// shown (bmp_conceal): its readers decide what to show, what to refuse and
// what to mend from it. A bare DIB, a BMP without its file header, is read
// as one.
#ifndef TURNPIX_FORMATS_BMP_LAYOUT_H
#define TURNPIX_FORMATS_BMP_LAYOUT_H

#include <cstdint>

#include "image_source.h"

namespace bmp {

// biCompression's values.
constexpr std::uint32_t rgb = 0;
constexpr std::uint32_t run_length_8 = 1;
constexpr std::uint32_t run_length_4 = 2;
constexpr std::uint32_t bit_fields = 3;
constexpr std::uint32_t alpha_bit_fields = 6;
// OS/2 2.x's own, where Windows has others.
constexpr std::uint32_t os2_huffman = 3;
constexpr std::uint32_t os2_run_length_24 = 4;

constexpr std::uint32_t info_size = 40;  // the one header FreeImage takes but OS/2 1.x's
constexpr long long file_header_size = 14;

struct Layout {
  long long info_at = file_header_size;  // 0 in a bare DIB
  std::uint32_t info_size = 0;
  bool os2 = false;  // OS/2's, of 12 bytes or 2.x's 16 to 64
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative where the rows run top down
  unsigned planes = 1;
  unsigned bits = 0;
  std::uint32_t compression = rgb;
  std::uint32_t colours = 0;  // biClrUsed
  // Red, green, blue and alpha, where bit fields give them: in the header
  // from 52 bytes on, else after a 40-byte one (alpha only under compression 6).
  std::uint32_t masks[4] = {};
  // The mask bytes after the header, and the pixels' offset in the file.
  std::uint32_t masks_after = 0;
  std::uint64_t pixels_at = 0;

  bool bare_dib() const { return info_at == 0; }
  bool fields() const {
    return !os2 && (compression == bit_fields || compression == alpha_bit_fields);
  }
  std::uint64_t rows() const { return static_cast<std::uint64_t>(height < 0 ? -height : height); }
};

// The layout of the BMP the input holds, read from its own bytes; false
// where it holds no header of the sizes any writer gives.
bool read_layout(ImageSource& source, Layout& layout);

// A header of a size FreeImage takes as it is: OS/2 1.x's and the 40-byte one.
inline bool taken_as_is(const Layout& layout) {
  return layout.info_size == 12 || layout.info_size == info_size;
}

// Walks 8-bit run-length data as FreeImage's reader does, from the file's
// own bytes. Where the last row ends with an end-of-line code, or a jump
// leads past the last row, `end` is where FreeImage wants an end-of-bitmap
// code instead, else -1; `crosses` says whether a literal run or a jump
// leads past a row's end, which FreeImage reads otherwise than it is meant.
struct RunWalk {
  long long end = -1;
  bool crosses = false;
};
RunWalk walk_runs(ImageSource& source, const Layout& layout);

}  // namespace bmp

#endif
