// PAM, netpbm's format of any number of channels, which FreeImage does not
// know: shown to it as the raw PGM or PPM of the same samples (grey and RGB
// as they are; grey or RGB with alpha as grey rows as wide as a row's
// samples), and the alpha put back after loading.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bytes.h"
#include "format_readers.h"

namespace {

struct PamHeader {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  std::uint64_t maxval = 0;
  std::string tuple_type;
  long long data = 0;  // where the samples start, past ENDHDR's line
};

// The header's lines, "P7" first: a token and its value each, comments
// between; false where it is not a PAM or its header is not whole.
bool read_pam_header(ImageSource& source, PamHeader& header) {
  // Far more than any header's few fields need.
  constexpr long long most = 4096;
  ForwardBytes bytes(source, 0);
  std::string line;
  bool first = true;
  for (unsigned char c = 0; bytes.at() < most && bytes.next(c);) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (first) {
      if (line != "P7") return false;
      first = false;
    } else if (line == "ENDHDR") {
      header.data = static_cast<long long>(bytes.at());
      return header.width > 0 && header.height > 0 && header.depth > 0 && header.maxval > 0 &&
             header.maxval <= 65535;
    } else if (!line.empty() && line[0] != '#') {
      char token[16] = {};
      char value[64] = {};
      if (std::sscanf(line.c_str(), "%15s %63s", token, value) != 2) return false;
      const std::string name = token;
      if (name == "TUPLTYPE") {
        header.tuple_type += value;
      } else {
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value, &end, 10);
        if (end == value || *end != '\0' || value[0] == '-') return false;
        const std::uint64_t held = std::min<unsigned long long>(number, 1ULL << 32U);
        if (name == "WIDTH") header.width = held;
        if (name == "HEIGHT") header.height = held;
        if (name == "DEPTH") header.depth = held;
        if (name == "MAXVAL") header.maxval = held;
      }
    }
    line.clear();
  }
  return false;
}

bool ends_with(const std::string& text, const char* end) {
  const std::size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// Grey or RGB with alpha: shown as grey rows of every sample.
bool with_alpha(const PamHeader& header) { return header.depth == 2 || header.depth == 4; }

// What FreeImage would be shown that it cannot: the words why, or null.
const char* unshown(const PamHeader& header) {
  if (header.depth > 4) return "FreeImage reads no PAM of more than 4 channels";
  if (header.tuple_type == "CMYK") return "FreeImage reads no CMYK PAM";
  if (with_alpha(header) && !ends_with(header.tuple_type, "_ALPHA")) {
    return "FreeImage reads no PAM of these channels";
  }
  return nullptr;
}

}  // namespace

FREE_IMAGE_FORMAT pam_form(ImageSource& source) {
  PamHeader header;
  if (!read_pam_header(source, header)) return FIF_UNKNOWN;
  return header.depth == 3 ? FIF_PPMRAW : FIF_PGMRAW;
}

bool pam_conceal(ImageSource& source, LoadVerdict& verdict) {
  PamHeader header;
  if (!read_pam_header(source, header)) return false;
  if (const char* words = unshown(header)) {
    verdict.misread = words;
    return false;
  }
  const std::uint64_t width = with_alpha(header) ? times(header.width, header.depth) : header.width;
  char shown[128];
  const int length = std::snprintf(
      shown, sizeof shown, "%s\n%llu %llu\n%llu\n", header.depth == 3 ? "P6" : "P5",
      static_cast<unsigned long long>(width), static_cast<unsigned long long>(header.height),
      static_cast<unsigned long long>(header.maxval));
  return length > 0 &&
         splice_image_source(source, 0, header.data, reinterpret_cast<unsigned char*>(shown),
                             static_cast<std::size_t>(length));
}

FIBITMAP* pam_mend(ImageSource& source, FIBITMAP* image, LoadVerdict& /*verdict*/) {
  PamHeader header;
  ImageSource own = own_bytes(source);
  if (!read_pam_header(own, header) || !with_alpha(header)) return image;
  const bool words = FreeImage_GetImageType(image) == FIT_UINT16;
  const auto width = static_cast<unsigned>(header.width);
  const auto height = static_cast<unsigned>(header.height);
  const auto channels = static_cast<unsigned>(header.depth);
  FIBITMAP* made =
      words ? FreeImage_AllocateT(FIT_RGBA16, static_cast<int>(width), static_cast<int>(height))
            : FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32,
                                 FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
  if (made == nullptr) {
    FreeImage_Unload(image);
    return nullptr;
  }
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* in = FreeImage_GetScanLine(image, static_cast<int>(y));
    BYTE* out = FreeImage_GetScanLine(made, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      // Grey and alpha, or red, green, blue and alpha: colour first.
      const unsigned at = x * channels;
      const unsigned red = at;
      const unsigned green = channels == 4 ? at + 1 : at;
      const unsigned blue = channels == 4 ? at + 2 : at;
      const unsigned alpha = at + channels - 1;
      if (words) {
        const auto* samples = reinterpret_cast<const WORD*>(in);
        reinterpret_cast<FIRGBA16*>(out)[x] =
            FIRGBA16{samples[red], samples[green], samples[blue], samples[alpha]};
      } else {
        BYTE* pixel = out + std::size_t{4} * x;
        pixel[FI_RGBA_RED] = in[red];
        pixel[FI_RGBA_GREEN] = in[green];
        pixel[FI_RGBA_BLUE] = in[blue];
        pixel[FI_RGBA_ALPHA] = in[alpha];
      }
    }
  }
  FreeImage_Unload(image);
  return made;
}

std::uint64_t pam_decoding(ImageSource& source, const Claim& /*claim*/) {
  PamHeader header;
  ImageSource own = own_bytes(source);
  if (!read_pam_header(own, header) || !with_alpha(header)) return 0;
  // The image the mend makes beside the one shown.
  return times(times(header.width, header.height), header.maxval > 255 ? 8 : 4);
}
