// Kodak PhotoCD: FreeImage reads the base image, 768 x 512, stored from
// 0x30000 on as pairs of luma rows and a row of chroma, 1.5 bytes a pixel.
#include <algorithm>
#include <vector>

#include "bytes.h"
#include "format_readers.h"

Floor pcd_floor(ImageSource& /*source*/, const Claim& /*claim*/) {
  Floor floor;
  floor.least = 0x30000 + 768 * 512 * 3 / 2;
  return floor;
}

namespace {

// Where the image's rotation is kept, in the Image Pack Information.
constexpr long long rotation_at = 0x0e02;

}  // namespace

const char* pcd_misread(ImageSource& source) {
  unsigned char rotation = 0;
  if (!bytes_at(source, rotation_at, &rotation, 1)) return nullptr;
  return (rotation & 3) != 0 ? "FreeImage does not turn a Photo CD image stored on its side"
                             : nullptr;
}

FIBITMAP* pcd_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  // The rows run from the top, but FreeImage puts the first in its bottom
  // row, but where a byte of the first sector says otherwise: the picture
  // upside down, where every other reader has it upright.
  unsigned char flag = 0;
  if (!bytes_at(source, 72, &flag, 1) || (flag & 63) == 8) return image;
  const unsigned height = FreeImage_GetHeight(image);
  const unsigned pitch = FreeImage_GetPitch(image);
  std::vector<BYTE> row(pitch);
  for (unsigned y = 0; y < height / 2; ++y) {
    BYTE* top = FreeImage_GetScanLine(image, static_cast<int>(y));
    BYTE* bottom = FreeImage_GetScanLine(image, static_cast<int>(height - 1 - y));
    std::copy(top, top + pitch, row.begin());
    std::copy(bottom, bottom + pitch, top);
    std::copy(row.begin(), row.end(), bottom);
  }
  return image;
}

// The row.
extern const FormatRow pcd_row = {
    .format = FIF_PCD,
    .name = "PCD",
    .claim = library_header(),
    .floor = pcd_floor,
    .embedded = no_hook("FreeImage decodes the base image alone"),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = no_hook(no_known_crash),
    .misread = pcd_misread,
    .mend = pcd_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
