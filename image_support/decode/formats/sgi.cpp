// SGI: FreeImage reads no header alone. The exact bytes of an uncompressed
// image after its 512-byte header; run-length rows may share their data,
// but not their offset tables.
#include <algorithm>

#include "bytes.h"
#include "format_readers.h"

bool sgi_claim(ImageSource& source, Claim& claim) {
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header) != 474) return false;
  const unsigned bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  claim.width = big16(header + 6);
  claim.height = dimension >= 2 ? big16(header + 8) : 1;
  const unsigned channels = dimension >= 3 ? big16(header + 10) : 1;
  claim.bpp = std::min(std::max(channels, 1U), 4U) * 8 * bytes_per_channel;
  return true;
}

Floor sgi_floor(ImageSource& source, const Claim& /*claim*/) {
  Floor floor;
  unsigned char header[12];
  if (!bytes_at(source, 0, header, sizeof header)) return floor;
  const std::uint64_t bytes_per_channel = header[3] == 2 ? 2 : 1;
  const unsigned dimension = big16(header + 4);
  const std::uint64_t width = big16(header + 6);
  const std::uint64_t height = dimension >= 2 ? big16(header + 8) : 1;
  const std::uint64_t channels = dimension >= 3 ? big16(header + 10) : 1;
  floor.least = header[2] == 1 ? 512 + 8 * height * channels
                               : 512 + width * height * channels * bytes_per_channel;
  return floor;
}

namespace {

constexpr long long bytes_per_channel_at = 3;
constexpr long long width_at = 6;

struct SgiLayout {
  bool run_length = false;
  unsigned bytes_per_channel = 1;
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 1;
  std::uint32_t colour_map = 0;
};

bool read_layout(ImageSource& source, SgiLayout& layout) {
  unsigned char header[108];
  if (!bytes_at(source, 0, header, sizeof header) || big16(header) != 474) return false;
  layout.run_length = header[2] == 1;
  layout.bytes_per_channel = header[3];
  const unsigned dimension = big16(header + 4);
  layout.width = big16(header + 6);
  layout.height = dimension >= 2 ? big16(header + 8) : 1;
  layout.channels = dimension >= 3 ? big16(header + 10) : 1;
  layout.colour_map = big32(header + 104);
  return true;
}

// Uncompressed 16-bit rows FreeImage is shown as 8-bit rows twice as wide:
// it reads no 16-bit samples, but each byte so.
bool shown_as_bytes(const SgiLayout& layout) {
  return layout.bytes_per_channel == 2 && !layout.run_length && layout.width <= 0xFFFFU / 2 &&
         layout.channels >= 1 && layout.channels <= 4 && layout.colour_map == 0;
}

}  // namespace

bool sgi_conceal(ImageSource& source, LoadVerdict& /*verdict*/) {
  SgiLayout layout;
  if (!read_layout(source, layout) || !shown_as_bytes(layout)) return false;
  const unsigned char one = 1;
  const unsigned wide = 2 * layout.width;
  const unsigned char width[2] = {static_cast<unsigned char>(wide >> 8U),
                                  static_cast<unsigned char>(wide & 0xFFU)};
  return patch_image_source(source, bytes_per_channel_at, &one, 1) &&
         patch_image_source(source, width_at, width, sizeof width);
}

// What FreeImage fails on without a word that says why.
const char* sgi_misread(ImageSource& source) {
  SgiLayout layout;
  if (!read_layout(source, layout)) return nullptr;
  if (layout.colour_map != 0) return "FreeImage reads no SGI colour maps";
  if (layout.channels > 4) return "FreeImage reads no SGI of more than 4 channels";
  if (layout.bytes_per_channel == 2 && layout.run_length) {
    return "FreeImage reads no 16-bit run-length SGI";
  }
  if (layout.bytes_per_channel == 2 && !shown_as_bytes(layout)) {
    return "FreeImage reads no 16-bit SGI of more than 32767 columns";
  }
  return nullptr;
}

// The 16-bit image of the library's 8-bit one twice as wide (sgi_conceal):
// each sample its high byte and then its low one, grey with alpha held as
// RGBA as FreeImage holds it.
FIBITMAP* sgi_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  ImageSource own = own_bytes(source);
  SgiLayout layout;
  if (!read_layout(own, layout) || !shown_as_bytes(layout)) return image;
  const FREE_IMAGE_TYPE type = layout.channels == 1   ? FIT_UINT16
                               : layout.channels == 3 ? FIT_RGB16
                                                      : FIT_RGBA16;
  const auto width = static_cast<int>(layout.width);
  const auto height = static_cast<int>(layout.height);
  FIBITMAP* wide = FreeImage_AllocateT(type, width, height);
  if (wide == nullptr) {
    FreeImage_Unload(image);
    return nullptr;
  }
  const unsigned shown_bytes = FreeImage_GetBPP(image) / 8;
  const unsigned samples = type == FIT_UINT16 ? 1 : type == FIT_RGB16 ? 3 : 4;
  // Where FreeImage put each of its samples, in the order the result's are.
  const unsigned order[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
  for (int y = 0; y < height; ++y) {
    const BYTE* in = FreeImage_GetScanLine(image, y);
    auto* out = reinterpret_cast<WORD*>(FreeImage_GetScanLine(wide, y));
    for (unsigned x = 0; x < layout.width; ++x) {
      const BYTE* high = in + std::size_t{2} * x * shown_bytes;
      const BYTE* low = high + shown_bytes;
      for (unsigned s = 0; s < samples; ++s) {
        const unsigned at = samples == 1 ? 0 : order[s];
        out[std::size_t{samples} * x + s] = static_cast<WORD>((high[at] << 8U) | low[at]);
      }
    }
  }
  FreeImage_Unload(image);
  return wide;
}

// The row.
extern const FormatRow sgi_row = {
    .format = FIF_SGI,
    .name = "SGI",
    .claim = our_reader(sgi_claim),
    .floor = sgi_floor,
    .embedded = no_hook(only_its_image),
    .cut = CutShows::short_read,
    .words = no_hook(shows_in_reads),
    .conceal = sgi_conceal,
    .misread = sgi_misread,
    .mend = sgi_mend,
    .decoding = no_hook(row_at_a_time),
    .pages = no_hook(one_image),
};
