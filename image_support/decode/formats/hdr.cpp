// Radiance HDR: scan lines of 8 to 32767 pixels may be run-length coded as
// four channels behind a 4-byte mark; others FreeImage reads flat. Its
// reader takes only the standard resolution string, "-Y N +X M", rows from
// the top, each from the left (and "+X M +Y N" as if it were that, the
// picture turned): every other is shown to it as the standard one of its
// scan lines, and the mend puts them where the string says. A header
// without a FORMAT line, which means RGBE, is shown one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

constexpr std::size_t most_header = 65536;
constexpr std::size_t longest_line = 256;  // the reader's own limit, its end included

// How the scan lines run, from the resolution string.
struct Resolution {
  long long at = 0;      // the string's line
  long long length = 0;  // with its end
  bool rows = true;      // scan lines are rows (Y first), not columns
  bool down = true;      // rows from the top (-Y)
  bool right = true;     // pixels or columns from the left (+X)
  unsigned long scans = 0;
  unsigned long length_of_scan = 0;
  bool standard() const { return rows && down && right; }
};

struct HdrHeader {
  bool format_given = false;
  bool rgbe = false;
  long long blank_at = 0;  // the empty line that ends the header
  Resolution resolution;
};

// One axis of the string, "-Y 480" and the like, from `at`.
bool read_axis(const char*& at, char& sign, char& axis, unsigned long& count) {
  while (*at == ' ') ++at;
  sign = at[0];
  axis = sign != '\0' ? at[1] : '\0';
  if ((sign != '-' && sign != '+') || (axis != 'X' && axis != 'Y')) return false;
  at += 2;
  while (*at == ' ') ++at;
  if (*at < '0' || *at > '9') return false;
  char* end = nullptr;
  count = std::strtoul(at, &end, 10);
  at = end;
  return true;
}

bool read_resolution(const std::string& line, Resolution& resolution) {
  char sign[2] = {};
  char axis[2] = {};
  unsigned long count[2] = {};
  const char* at = line.c_str();
  if (!read_axis(at, sign[0], axis[0], count[0]) || !read_axis(at, sign[1], axis[1], count[1]) ||
      axis[0] == axis[1]) {
    return false;
  }
  resolution.rows = axis[0] == 'Y';
  const int y = resolution.rows ? 0 : 1;
  resolution.down = sign[y] == '-';
  resolution.right = sign[1 - y] == '+';
  resolution.scans = count[0];
  resolution.length_of_scan = count[1];
  return true;
}

bool read_hdr_header_within(ImageSource& source, HdrHeader& header, std::size_t most) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(size_of(source), most));
  std::string text(size, '\0');
  if (size < 2 || !bytes_at(source, 0, reinterpret_cast<unsigned char*>(text.data()), size) ||
      text.compare(0, 2, "#?") != 0) {
    return false;
  }
  std::size_t at = 0;
  bool blank = false;
  while (at < size) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || end - at + 1 > longest_line) return false;
    const std::string line = text.substr(at, end - at);
    if (blank) {
      header.resolution.at = static_cast<long long>(at);
      header.resolution.length = static_cast<long long>(end - at) + 1;
      return read_resolution(line, header.resolution);
    }
    if (at > 0 && line.empty()) {
      blank = true;
      header.blank_at = static_cast<long long>(at);
    } else if (line.compare(0, 7, "FORMAT=") == 0) {
      header.format_given = true;
      header.rgbe = line == "FORMAT=32-bit_rle_rgbe";
    }
    at = end + 1;
  }
  return false;
}

// A header is a few lines: the first block of the file is read, and more
// only where the header runs past it.
bool read_hdr_header(ImageSource& source, HdrHeader& header) {
  constexpr std::size_t first_block = 4096;
  if (read_hdr_header_within(source, header, first_block)) return true;
  header = HdrHeader{};
  return size_of(source) > first_block && read_hdr_header_within(source, header, most_header);
}

// The pixel of `image` (rows from the top) at `row`, `column`.
FIRGBF* pixel_at(FIBITMAP* image, unsigned row, unsigned column) {
  const unsigned height = FreeImage_GetHeight(image);
  return reinterpret_cast<FIRGBF*>(
             FreeImage_GetScanLine(image, static_cast<int>(height - 1 - row))) +
         column;
}

}  // namespace

Floor hdr_floor(ImageSource& /*source*/, const Claim& claim) {
  Floor floor;
  const std::uint64_t width = claim.width;
  if (width < 8 || width > 32767) {
    floor.least = times(times(width, claim.height), 4);
  } else {
    floor.least = times(claim.height, 4 + std::uint64_t{4} * 2 * ceil_div(width, hdr_run));
  }
  return floor;
}

bool hdr_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  HdrHeader header;
  if (!read_hdr_header(source, header)) return false;
  if (!header.format_given) {
    static const char format[] = "FORMAT=32-bit_rle_rgbe\n";
    splice_image_source(source, header.blank_at, 0, reinterpret_cast<const unsigned char*>(format),
                        sizeof format - 1);
  }
  const Resolution& resolution = header.resolution;
  // Counts past an int the library's own reading of the string takes wrong.
  constexpr unsigned long most = 0x7FFFFFFF;
  if (resolution.standard() || resolution.scans > most || resolution.length_of_scan > most) {
    return false;
  }
  char line[64];
  const int length = std::snprintf(line, sizeof line, "-Y %lu +X %lu\n", resolution.scans,
                                   resolution.length_of_scan);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
    splice_image_source(source, resolution.at, resolution.length,
                        reinterpret_cast<const unsigned char*>(line),
                        static_cast<std::size_t>(length));
  }
  return false;
}

const char* hdr_misread(ImageSource& source) {
  HdrHeader header;
  if (!read_hdr_header(source, header) || !header.format_given || header.rgbe) return nullptr;
  return "FreeImage reads no Radiance pictures but RGBE";
}

// The scan lines, read as rows from the top each from the left, put where
// the resolution string says: flipped, mirrored, or columns made rows.
FIBITMAP* hdr_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  HdrHeader header;
  if (FreeImage_GetImageType(image) != FIT_RGBF || !read_hdr_header(own, header) ||
      header.resolution.standard()) {
    return image;
  }
  const Resolution& resolution = header.resolution;
  const unsigned scans = FreeImage_GetHeight(image);
  const unsigned length = FreeImage_GetWidth(image);
  if (resolution.rows) {
    // In place: each row swapped with its mirror, or each pixel with its own.
    for (unsigned row = 0; row < (resolution.down ? scans : (scans + 1) / 2); ++row) {
      const unsigned other = resolution.down ? row : scans - 1 - row;
      for (unsigned column = 0; column < length; ++column) {
        const unsigned mirrored = resolution.right ? column : length - 1 - column;
        if (other == row && mirrored <= column) continue;
        std::swap(*pixel_at(image, row, column), *pixel_at(image, other, mirrored));
      }
    }
    return image;
  }
  // Columns: the picture is `scans` wide and `length` high.
  FIBITMAP* turned =
      FreeImage_AllocateT(FIT_RGBF, static_cast<int>(scans), static_cast<int>(length));
  if (turned != nullptr) {
    for (unsigned row = 0; row < length; ++row) {
      const unsigned along = resolution.down ? row : length - 1 - row;
      for (unsigned column = 0; column < scans; ++column) {
        const unsigned scan = resolution.right ? column : scans - 1 - column;
        *pixel_at(turned, row, column) = *pixel_at(image, scan, along);
      }
    }
  }
  FreeImage_Unload(image);
  return turned;
}

// Columns are put in a second image of the same size.
std::uint64_t hdr_decoding(ImageSource& source, const Claim& claim) {
  ImageSource own = own_bytes(source);
  HdrHeader header;
  if (!read_hdr_header(own, header) || header.resolution.rows) return 0;
  return times(times(claim.width, claim.height), sizeof(FIRGBF));
}

// The row.
extern const FormatRow hdr_row = {
    .format = FIF_HDR,
    .name = "HDR",
    .claim = library_header(),
    .floor = hdr_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    // Not metadata: a resolution string it takes only in its standard form.
    .conceal = hdr_conceal,
    .misread = hdr_misread,
    .mend = hdr_mend,
    .decoding = hdr_decoding,
    .pages = no_hook(one_image),
};
