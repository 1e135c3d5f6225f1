#include "test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "turnpix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

RGBQUAD pattern_colour(unsigned x, unsigned y) {
  RGBQUAD colour{};
  colour.rgbRed = static_cast<BYTE>(40 * x + 7);
  colour.rgbGreen = static_cast<BYTE>(60 * y + 11);
  colour.rgbBlue = static_cast<BYTE>(255 - 13 * (x + y));
  return colour;
}

Image make_pattern_image(unsigned width, unsigned height) {
  return make_image_of_depth(width, height, 24);
}

Image make_image_of_depth(unsigned width, unsigned height, unsigned bpp) {
  if (bpp == 16) {
    // Black, in 5-6-5 bits.
    return Image(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 16,
                                    FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK));
  }
  Image image(
      FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), static_cast<int>(bpp)));
  if (bpp <= 8) {
    RGBQUAD* palette = FreeImage_GetPalette(image.get());
    const unsigned colours = 1U << bpp;
    for (unsigned i = 0; i < colours; ++i) {
      const auto level = static_cast<BYTE>(i * 255 / (colours - 1));
      palette[i] = RGBQUAD{level, level, level, 0};
    }
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        auto index = static_cast<BYTE>((x + 2 * y) % colours);
        FreeImage_SetPixelIndex(image.get(), x, y, &index);
      }
    }
  } else {
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        RGBQUAD colour = pattern_colour(x, y);
        FreeImage_SetPixelColor(image.get(), x, height - 1 - y, &colour);
      }
    }
  }
  return image;
}

RGBQUAD colour_at(FIBITMAP* image, unsigned x, unsigned y) {
  RGBQUAD colour{};
  FreeImage_GetPixelColor(image, x, FreeImage_GetHeight(image) - 1 - y, &colour);
  return colour;
}

void save_image(FIBITMAP* image, FREE_IMAGE_FORMAT format, const std::filesystem::path& path) {
  ASSERT_TRUE(FreeImage_Save(format, image, path.c_str(), 0))
      << "cannot save a fixture as " << FreeImage_GetFormatFromFIF(format);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string last_line_of(const std::string& out) {
  if (out.empty() || out.back() != '\n') return out;
  const std::size_t start = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    out.size() - (start == std::string::npos ? 0 : start + 1) - 1);
}

std::string big_endian32(std::uint32_t value) {
  return {static_cast<char>(value >> 24U), static_cast<char>(value >> 16U),
          static_cast<char>(value >> 8U), static_cast<char>(value)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
  return big_endian32(static_cast<std::uint32_t>(data.size())) + typed +
         big_endian32(static_cast<std::uint32_t>(crc));
}
