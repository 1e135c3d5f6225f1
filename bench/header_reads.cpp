// Times FreeImage's header-only read (FIF_LOAD_NOPIXELS) of each format
// that offers one against its full load, on a picture of every format
// FreeImage writes and on any files given: a header read that takes a good
// part of the full load's time decodes, and the claim is better read by
// turnpix itself. Reads from memory, so the disk does not count.
//
//   bench_header_reads [--size WxH] [--runs N] [FILE...]
#include <FreeImage.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Written {
  const char* kind;
  FREE_IMAGE_FORMAT format;
  int save_flags;
  FREE_IMAGE_TYPE type;
  unsigned bpp;
};

// Every format FreeImage both writes and reads a header of alone.
const Written written[] = {
    {"BMP 24", FIF_BMP, 0, FIT_BITMAP, 24},
    {"JPEG baseline", FIF_JPEG, JPEG_QUALITYGOOD, FIT_BITMAP, 24},
    {"JPEG progressive", FIF_JPEG, JPEG_QUALITYGOOD | JPEG_PROGRESSIVE, FIT_BITMAP, 24},
    {"JNG", FIF_JNG, 0, FIT_BITMAP, 24},
    {"JNG progressive", FIF_JNG, JPEG_PROGRESSIVE, FIT_BITMAP, 24},
    {"PNG 24", FIF_PNG, 0, FIT_BITMAP, 24},
    {"PNG 24 interlaced", FIF_PNG, PNG_INTERLACED, FIT_BITMAP, 24},
    {"PPM raw", FIF_PPM, PNM_SAVE_RAW, FIT_BITMAP, 24},
    {"PPM ASCII", FIF_PPM, PNM_SAVE_ASCII, FIT_BITMAP, 24},
    {"PGM raw", FIF_PGM, PNM_SAVE_RAW, FIT_BITMAP, 8},
    {"PBM raw", FIF_PBM, PNM_SAVE_RAW, FIT_BITMAP, 1},
    {"TGA RLE", FIF_TARGA, TARGA_SAVE_RLE, FIT_BITMAP, 24},
    {"TIFF LZW", FIF_TIFF, 0, FIT_BITMAP, 24},
    {"PSD", FIF_PSD, 0, FIT_BITMAP, 24},
    {"XPM 8", FIF_XPM, 0, FIT_BITMAP, 8},
    {"HDR", FIF_HDR, 0, FIT_RGBF, 96},
    {"EXR", FIF_EXR, 0, FIT_RGBF, 96},
    {"PFM", FIF_PFM, 0, FIT_RGBF, 96},
    {"WebP", FIF_WEBP, 0, FIT_BITMAP, 24},
    {"JPEG-XR", FIF_JXR, 0, FIT_BITMAP, 24},
};

// A photo-like picture: smooth gradients with some noise, so that every
// codec has work to do.
FIBITMAP* make_picture(FREE_IMAGE_TYPE type, unsigned bpp, unsigned width, unsigned height) {
  FIBITMAP* image = FreeImage_AllocateT(type, static_cast<int>(width), static_cast<int>(height),
                                        static_cast<int>(bpp));
  if (image == nullptr) return nullptr;
  if (bpp == 8 || bpp == 1) {
    RGBQUAD* palette = FreeImage_GetPalette(image);
    const unsigned colours = 1U << bpp;
    for (unsigned i = 0; i < colours; ++i) {
      const auto level = static_cast<BYTE>(i * 255 / (colours - 1));
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = level;
    }
  }
  unsigned seed = 1;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      seed = seed * 1103515245U + 12345U;
      const unsigned noise = (seed >> 16) & 15U;
      const unsigned r = (x * 255 / width + noise) & 255U;
      const unsigned g = (y * 255 / height + noise) & 255U;
      const unsigned b = ((x + y) * 127 / (width + height) + noise) & 255U;
      if (type == FIT_RGBF) {
        auto* pixel = reinterpret_cast<FIRGBF*>(line) + x;
        pixel->red = static_cast<float>(r) / 255.0F;
        pixel->green = static_cast<float>(g) / 255.0F;
        pixel->blue = static_cast<float>(b) / 255.0F;
      } else if (bpp == 24) {
        line[3 * x + FI_RGBA_RED] = static_cast<BYTE>(r);
        line[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(g);
        line[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(b);
      } else if (bpp == 8) {
        line[x] = static_cast<BYTE>(r);
      } else if (bpp == 1 && (r & 128U) != 0) {
        line[x / 8] = static_cast<BYTE>(line[x / 8] | (0x80U >> (x % 8)));
      }
    }
  }
  return image;
}

// The bytes FreeImage writes of `image` as `format`.
std::vector<BYTE> encode(FIBITMAP* image, FREE_IMAGE_FORMAT format, int flags) {
  std::vector<BYTE> bytes;
  FIMEMORY* memory = FreeImage_OpenMemory();
  if (FreeImage_SaveToMemory(format, image, memory, flags) != FALSE) {
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    bytes.assign(data, data + size);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

// The median seconds of `runs` loads of `bytes` with `flags`; negative where
// a load fails.
double median_load(std::vector<BYTE>& bytes, FREE_IMAGE_FORMAT format, int flags, int runs) {
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    const auto start = std::chrono::steady_clock::now();
    FIBITMAP* image = FreeImage_LoadFromMemory(format, memory, flags);
    const auto end = std::chrono::steady_clock::now();
    FreeImage_CloseMemory(memory);
    if (image == nullptr) return -1;
    FreeImage_Unload(image);
    times.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* kind, FREE_IMAGE_FORMAT format, std::vector<BYTE>& bytes, int runs) {
  const double header = median_load(bytes, format, FIF_LOAD_NOPIXELS, runs);
  const double full = median_load(bytes, format, 0, runs);
  if (header < 0 || full < 0) {
    std::printf("| %s | %zu | the %s read fails | | |\n", kind, bytes.size(),
                header < 0 ? "header" : "full");
    return;
  }
  std::printf("| %s | %zu | %.5f | %.5f | %.3f |\n", kind, bytes.size(), header, full,
              header / full);
}

void ignore_messages(FREE_IMAGE_FORMAT /*format*/, const char* /*message*/) {}

}  // namespace

int main(int argc, char** argv) {
  unsigned width = 4000;
  unsigned height = 3000;
  int runs = 5;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      char* rest = nullptr;
      width = static_cast<unsigned>(std::strtoul(argv[++i], &rest, 10));
      if (*rest != 'x') return 2;
      height = static_cast<unsigned>(std::strtoul(rest + 1, &rest, 10));
      if (*rest != '\0' || width == 0 || height == 0) return 2;
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = static_cast<int>(std::max(1L, std::strtol(argv[++i], nullptr, 10)));
    } else {
      files.push_back(argv[i]);
    }
  }
  FreeImage_SetOutputMessage(ignore_messages);
  // libtiff's own complaints of the EXIF tags FreeImage asks it about.
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;
  std::printf("%u x %u pixels, medians of %d loads from memory\n\n", width, height, runs);
  std::printf("| kind | bytes | header-only read s | full load s | header ÷ full |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Written& kind : written) {
    FIBITMAP* picture = make_picture(kind.type, kind.bpp, width, height);
    std::vector<BYTE> bytes =
        picture != nullptr ? encode(picture, kind.format, kind.save_flags) : std::vector<BYTE>{};
    if (picture != nullptr) FreeImage_Unload(picture);
    if (bytes.empty()) {
      std::printf("| %s | | not written | | |\n", kind.kind);
      continue;
    }
    report(kind.kind, kind.format, bytes, runs);
  }
  for (const char* file : files) {
    std::ifstream in(file, std::ios::binary);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileType(file, 0);
    if (format == FIF_UNKNOWN || FreeImage_FIFSupportsNoPixels(format) == FALSE) {
      std::printf("| %s | %zu | no header-only read | | |\n", file, bytes.size());
      continue;
    }
    const std::string kind = std::string(FreeImage_GetFormatFromFIF(format)) + " " + file;
    report(kind.c_str(), format, bytes, runs);
  }
  return 0;
}
