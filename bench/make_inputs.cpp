// Makes the benchmark's inputs: photo-like pictures (smooth light, soft
// shapes and sensor-like noise, so that they compress like photographs) as
// 24-bit PNG and JPEG at about 1, 12 and 48 megapixels, one 8-bit greyscale
// PNG, and a 16x16 image for start-up costs. The same bytes every time.
//
//   make_inputs DIR [--quick]     (--quick: the 1-megapixel inputs only)
#include <FreeImage.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Size {
  const char* name;
  unsigned width;
  unsigned height;
};

// A small deterministic generator (xorshift), so that runs are comparable.
std::uint32_t next_random(std::uint32_t& state) {
  state ^= state << 13U;
  state ^= state >> 17U;
  state ^= state << 5U;
  return state;
}

BYTE clamp_to_byte(double value) {
  return static_cast<BYTE>(value < 0 ? 0 : value > 255 ? 255 : value);
}

FIBITMAP* make_photo(unsigned width, unsigned height) {
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24);
  std::uint32_t state = 2463534242U;
  const double w = width;
  const double h = height;
  for (unsigned y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      const double u = x / w;
      const double v = y / h;
      // Sky-like light, a warm soft disc, and bands like distant hills; rows
      // count from the bottom.
      const double sun = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.75) * (v - 0.75)) * 18.0);
      const double hills = 0.5 + 0.5 * std::sin(u * 9.0 + std::sin(v * 5.0) * 2.0);
      const double noise = static_cast<double>(next_random(state) % 17U) - 8.0;
      // Hard-edged blocks along the bottom, like buildings with windows.
      const auto block = static_cast<unsigned>(u * 23.0);
      const double roof = 0.12 + 0.3 * static_cast<double>((block * 2654435761U) >> 24U) / 255.0;
      if (v < roof) {
        const bool window = (x / 7U) % 3U == 1U && (y / 9U) % 3U == 1U;
        const double shade = window ? 200.0 : 40.0 + 10.0 * (block % 5U);
        row[FI_RGBA_RED] = clamp_to_byte(shade + noise);
        row[FI_RGBA_GREEN] = clamp_to_byte(shade * 0.9 + noise);
        row[FI_RGBA_BLUE] = clamp_to_byte(shade * 0.7 + noise);
        row += 3;
        continue;
      }
      row[FI_RGBA_RED] = clamp_to_byte(60 + 120 * v + 90 * sun + 20 * hills + noise);
      row[FI_RGBA_GREEN] = clamp_to_byte(80 + 90 * v + 60 * sun + 50 * hills + noise);
      row[FI_RGBA_BLUE] = clamp_to_byte(140 + 80 * v - 40 * sun - 30 * hills + noise);
      row += 3;
    }
  }
  return image;
}

bool save(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
  if (FreeImage_Save(format, image, path.c_str(), flags)) return true;
  std::fprintf(stderr, "make_inputs: could not save %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fputs("Usage: make_inputs DIR [--quick]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const bool quick = argc > 2 && std::strcmp(argv[2], "--quick") == 0;
  const Size sizes[] = {{"1mp", 1224, 816}, {"12mp", 4240, 2832}, {"48mp", 8480, 5664}};
  bool ok = true;
  for (const Size& size : sizes) {
    if (quick && std::strcmp(size.name, "1mp") != 0) continue;
    FIBITMAP* photo = make_photo(size.width, size.height);
    ok = save(photo, FIF_PNG, dir + "/photo-" + size.name + ".png", PNG_DEFAULT) && ok;
    ok = save(photo, FIF_JPEG, dir + "/photo-" + size.name + ".jpg", JPEG_QUALITYGOOD) && ok;
    if (std::strcmp(size.name, "12mp") == 0) {
      FIBITMAP* grey = FreeImage_ConvertToGreyscale(photo);
      ok = save(grey, FIF_PNG, dir + "/grey-12mp.png", PNG_DEFAULT) && ok;
      FreeImage_Unload(grey);
    }
    FreeImage_Unload(photo);
  }
  FIBITMAP* tiny = make_photo(16, 16);
  ok = save(tiny, FIF_PNG, dir + "/tiny-16x16.png", PNG_DEFAULT) && ok;
  FreeImage_Unload(tiny);
  return ok ? 0 : 1;
}
