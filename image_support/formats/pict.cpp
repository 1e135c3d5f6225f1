// PICT: FreeImage reads no header alone; the frame follows the 512 bytes a
// Macintosh application left free. A QuickTime-compressed PICT (opcode
// 0x8200) holds a JPEG, which FreeImage decodes and returns instead of a
// picture of the frame's size: that JPEG is weighed as a claim of its own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "format_readers.h"

namespace {

constexpr long long frame_at = 512;
constexpr long long frame_size = 10;

// The first offset from `from` where `pattern` stands, or -1; read in blocks.
long long find_bytes(ImageSource& source, long long from, const unsigned char* pattern,
                     std::size_t length) {
  const auto end = static_cast<long long>(size_of(source));
  std::vector<unsigned char> block(65536);
  for (long long at = from; at + static_cast<long long>(length) <= end;) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<long long>(static_cast<long long>(block.size()), end - at));
    if (!bytes_at(source, at, block.data(), wanted)) return -1;
    const auto found = std::search(block.begin(), block.begin() + static_cast<long>(wanted),
                                   pattern, pattern + length);
    if (found != block.begin() + static_cast<long>(wanted)) return at + (found - block.begin());
    if (wanted < length) return -1;
    at += static_cast<long long>(wanted - length + 1);
  }
  return -1;
}

}  // namespace

bool pict_claim(ImageSource& source, Claim& claim) {
  unsigned char frame[frame_size];
  if (!bytes_at(source, frame_at, frame, sizeof frame)) return false;
  const auto top = static_cast<std::int16_t>(big16(frame + 2));
  const auto left = static_cast<std::int16_t>(big16(frame + 4));
  const auto bottom = static_cast<std::int16_t>(big16(frame + 6));
  const auto right = static_cast<std::int16_t>(big16(frame + 8));
  if (bottom < top || right < left) return false;
  claim.width = static_cast<unsigned>(right - left);
  claim.height = static_cast<unsigned>(bottom - top);
  claim.bpp = 32;
  return true;
}

// FreeImage's reader, at the QuickTime opcode 0x8200, looks for a JPEG start
// (FF D8) within the opcode's length and decodes from there. The opcode is
// looked for wherever it stands, and one found by chance in other data
// counts only where a JPEG frame and scan follow it: that can only refuse
// sooner.
void pict_embedded(ImageSource& source, std::vector<EmbeddedImage>& images) {
  static const unsigned char opcode[] = {0x82, 0x00};
  static const unsigned char start[] = {0xFF, 0xD8};
  const auto end = static_cast<long long>(size_of(source));
  for (long long at = frame_at + frame_size; at >= 0 && at < end;) {
    at = find_bytes(source, at, opcode, sizeof opcode);
    if (at < 0) return;
    unsigned char length[4];
    if (!bytes_at(source, at + 2, length, sizeof length)) return;
    const long long data = at + 6;
    const long long data_end = std::min(end, data + static_cast<long long>(big32(length)));
    const long long jpeg = find_bytes(source, data, start, sizeof start);
    EmbeddedImage image;
    if (jpeg >= 0 && jpeg < data_end && jpeg_stream(source, jpeg, end, image) &&
        image.floor.data > 0) {
      image.floor.scans = jpeg_scans(source, {{jpeg, end - jpeg}});
      images.push_back(image);
      return;
    }
    at += 1;
  }
}
