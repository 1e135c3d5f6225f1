// PNG and its families. A PNG's floor is weighed against its IDAT chunks
// alone. FreeImage's MNG reader decodes the first PNG or JNG stream inside
// the MNG, whatever the MHDR says of the frame, so that stream's header is
// the claim; a JNG's JPEG, in its JDAT chunks, has a claim of its own.
#include <algorithm>

#include "bytes.h"
#include "compression.h"
#include "format_readers.h"

namespace {

constexpr long long signature_size = 8;

// The chunk at `at`: its type and length.
bool chunk_at(ImageSource& source, long long at, std::uint32_t& length, unsigned char type[4]) {
  unsigned char head[8];
  if (!bytes_at(source, at, head, sizeof head)) return false;
  length = big32(head);
  std::copy(head + 4, head + 8, type);
  return true;
}

long long next_chunk(long long at, std::uint32_t length) {
  return at + 12 + static_cast<long long>(length);
}

bool is(const unsigned char type[4], const char* name) { return std::equal(type, type + 4, name); }

// FreeImage's depth for a PNG's bit depth and colour type.
unsigned png_bpp(unsigned depth, unsigned colour) {
  switch (colour) {
    case 2:
      return 3 * depth;
    case 4:
      return depth == 16 ? 64 : 32;  // grey and alpha become RGBA
    case 6:
      return 4 * depth;
    default:
      return depth;
  }
}

// The IDAT bytes of the stream whose IHDR chunk is at `at`, to its IEND.
std::uint64_t idat_bytes(ImageSource& source, long long at) {
  const auto end = static_cast<long long>(size_of(source));
  std::uint64_t held = 0;
  std::uint32_t length = 0;
  unsigned char type[4];
  for (; at + 12 <= end && chunk_at(source, at, length, type); at = next_chunk(at, length)) {
    if (is(type, "IEND")) break;
    if (is(type, "IDAT"))
      held += std::min<std::uint64_t>(length, static_cast<std::uint64_t>(end - at - 8));
  }
  return held;
}

// The first PNG (IHDR) or JNG (JHDR) stream of an MNG.
bool first_stream(ImageSource& source, long long& at, unsigned char type[4]) {
  const auto end = static_cast<long long>(size_of(source));
  std::uint32_t length = 0;
  for (at = signature_size; at + 12 <= end && chunk_at(source, at, length, type);
       at = next_chunk(at, length)) {
    if (is(type, "IHDR") || is(type, "JHDR")) return true;
    if (is(type, "MEND")) return false;
  }
  return false;
}

}  // namespace

std::uint64_t png_filtered_bytes(const unsigned char* ihdr) {
  const std::uint64_t width = big32(ihdr);
  const std::uint64_t height = big32(ihdr + 4);
  static const unsigned channels_of[] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned channels = ihdr[9] < 7 ? channels_of[ihdr[9]] : 0;
  return times(ceil_div(times(width, std::uint64_t{ihdr[8]} * channels), 8) + 1, height);
}

Floor png_floor(ImageSource& source, const Claim& /*claim*/) {
  unsigned char ihdr[13];
  Floor floor;
  if (!bytes_at(source, signature_size + 8, ihdr, sizeof ihdr)) return floor;
  floor.least = png_filtered_bytes(ihdr) / deflate_best;
  floor.data = idat_bytes(source, signature_size);
  return floor;
}

bool mng_claim(ImageSource& source, Claim& claim) {
  long long at = 0;
  unsigned char type[4];
  unsigned char header[13];
  if (!first_stream(source, at, type) || !bytes_at(source, at + 8, header, sizeof header)) {
    return false;
  }
  claim.width = big32(header);
  claim.height = big32(header + 4);
  if (is(type, "IHDR")) {
    claim.bpp = png_bpp(header[8], header[9]);
  } else {
    claim.bpp = header[8] == 8 ? 8 : header[8] == 10 ? 24 : 32;  // grey, colour, with alpha
  }
  return true;
}

Floor mng_floor(ImageSource& source, const Claim& /*claim*/) {
  long long at = 0;
  unsigned char type[4];
  unsigned char ihdr[13];
  Floor floor;
  // A JNG stream's JPEG is weighed by the JPEG reader's own means, not here.
  if (!first_stream(source, at, type) || !is(type, "IHDR") ||
      !bytes_at(source, at + 8, ihdr, sizeof ihdr)) {
    return floor;
  }
  floor.least = png_filtered_bytes(ihdr) / deflate_best;
  floor.data = idat_bytes(source, at);
  return floor;
}

// The JPEG in a JNG's JDAT chunks, which FreeImage joins into one stream up
// to the IEND: its frame is near its start, in the first; its scans are
// counted over them all. In an MNG, the JNG stream FreeImage decodes first.
void jng_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  const auto end = static_cast<long long>(size_of(source));
  std::uint32_t length = 0;
  unsigned char type[4];
  std::vector<StreamPiece> pieces;
  for (long long at = signature_size; at + 12 <= end && chunk_at(source, at, length, type);
       at = next_chunk(at, length)) {
    if (is(type, "IEND") || is(type, "IHDR")) break;
    if (is(type, "JDAT")) {
      pieces.push_back({at + 8, std::min(end, at + 8 + static_cast<long long>(length)) - at - 8});
    }
  }
  if (pieces.empty()) return;
  EmbeddedImage jpeg;
  if (!jpeg_stream(source, pieces[0].offset, pieces[0].offset + pieces[0].length, jpeg)) return;
  // Its scans run on in further JDAT chunks: no floor, only the claim and the count.
  jpeg.floor = Floor{};
  jpeg.floor.scans = jpeg_scans(source, pieces);
  images.push_back(jpeg);
}
