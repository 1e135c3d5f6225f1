// Kodak PhotoCD: FreeImage reads the base image, 768 x 512, stored from
// 0x30000 on as pairs of luma rows and a row of chroma, 1.5 bytes a pixel.
#include "format_readers.h"

Floor pcd_floor(ImageSource& /*source*/, const Claim& /*claim*/) {
  Floor floor;
  floor.least = 0x30000 + 768 * 512 * 3 / 2;
  return floor;
}
