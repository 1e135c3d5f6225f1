// The PNM formats and PFM: the least bytes for the pixels alone, the
// header's aside.
#include "bytes.h"
#include "format_readers.h"

Floor pnm_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P') return floor;
  const std::uint64_t pixels = times(claim.width, claim.height);
  switch (magic[1]) {
    case '1':  // a character a pixel, separators optional
      floor.least = pixels;
      break;
    case '2':  // a digit and a separator a sample
      floor.least = times(pixels, 2);
      break;
    case '3':
      floor.least = times(pixels, 6);
      break;
    case '4':
      floor.least = times(ceil_div(claim.width, 8), claim.height);
      break;
    case '5':
      floor.least = pixels;
      break;
    case '6':
      floor.least = times(pixels, 3);
      break;
    default:
      break;
  }
  return floor;
}

// Four bytes a sample: three a pixel for "PF", one for "Pf".
Floor pfm_floor(ImageSource& source, const Claim& claim) {
  Floor floor;
  unsigned char magic[2];
  if (!bytes_at(source, 0, magic, sizeof magic) || magic[0] != 'P') return floor;
  const std::uint64_t samples = magic[1] == 'F' ? 3 : 1;
  floor.least = times(times(claim.width, claim.height), 4 * samples);
  return floor;
}
