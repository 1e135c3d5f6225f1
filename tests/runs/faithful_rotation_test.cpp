// What each kind of image looks like after each kind of rotation: either the
// picture, turned, or an honest refusal. The library's rotations go by bit
// depth alone; these runs catch a palette read as grey levels, blended
// indices, a corner filled with palette entry 0, float samples taken for
// bytes, and depths declined that an expansion would have rotated.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"
#include "tiff_files.h"

namespace fs = std::filesystem;

namespace {

using Colour = std::array<double, 4>;  // red, green, blue, alpha, from 0 to 1

// The fixture: four vertical bands, each of its own colour (two for 1 bit).
constexpr unsigned width = 48;
constexpr unsigned height = 32;
constexpr unsigned band_width = width / 4;

const Colour colours[4] = {
    {1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};  // red, blue, green, yellow
const Colour alpha_colours[4] = {{1, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0.5}, {1, 1, 0, 1}};
const double grey_levels[4] = {0, 85 / 255.0, 170 / 255.0, 1};

struct Kind {
  std::string name;
  FREE_IMAGE_TYPE type;
  unsigned bpp;
  FREE_IMAGE_FORMAT format;  // the file the fixture is saved in
  unsigned bands;            // 2 or 4 distinct bands
  // How a band looks; the fixture is made to look so.
  std::function<Colour(unsigned band)> look;
  bool white_is_zero = false;  // min-is-white grey
  bool transparent = false;    // a palette with transparency
  unsigned green_mask = 0;     // 16-bit colour: 5-6-5 or 5-5-5
  // The PNG reader gives a transparent 1- or 4-bit palette 8 bits.
  unsigned loaded_bpp() const { return transparent ? 8 : bpp; }
  bool has_alpha() const {
    return transparent || (type == FIT_BITMAP && bpp == 32) || type == FIT_RGBA16 ||
           type == FIT_RGBAF;
  }
};

Colour grey(double level) { return {level, level, level, 1}; }

// What libtiff says of a file as it reads its first directory, errors and
// warnings both, less the reports of tags it does not know, which are no
// fault of the file.
std::string complaints;
void collect_complaint(const char* module, const char* format, va_list arguments) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  if (std::strstr(text, "unknown tag") != nullptr ||
      std::strstr(text, "Unknown field") != nullptr) {
    return;
  }
  complaints += std::string(module != nullptr ? module : "") + ": " + text + "\n";
}

// What the file's ExtraSamples tag says its samples beyond the colour are.
std::string extra_samples(const fs::path& path) {
  TIFF* tiff = open_tiff(path);
  if (tiff == nullptr) return "libtiff cannot open it";
  std::uint16_t count = 0;
  const std::uint16_t* kinds = nullptr;
  std::string said;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 0) {
    for (std::uint16_t i = 0; i < count; ++i) {
      said += kinds[i] == EXTRASAMPLE_UNASSALPHA   ? "alpha "
              : kinds[i] == EXTRASAMPLE_ASSOCALPHA ? "premultiplied alpha "
                                                   : "unspecified ";
    }
  }
  TIFFClose(tiff);
  return said;
}

std::string libtiff_complaints(const fs::path& path) {
  complaints.clear();
  const TIFFErrorHandler errors = TIFFSetErrorHandler(collect_complaint);
  const TIFFErrorHandler warnings = TIFFSetWarningHandler(collect_complaint);
  TIFF* tiff = open_tiff(path);
  if (tiff == nullptr) complaints += "libtiff cannot open it\n";
  if (tiff != nullptr) TIFFClose(tiff);
  TIFFSetErrorHandler(errors);
  TIFFSetWarningHandler(warnings);
  return complaints;
}

// The band of source column x.
unsigned band_at(unsigned x, unsigned bands) { return (x / band_width) % std::max(bands, 1U); }

BYTE byte_of(double value) { return static_cast<BYTE>(std::lround(value * 255)); }
WORD word_of(double value) { return static_cast<WORD>(std::lround(value * 65535)); }

// A 16-bit colour pixel in the layout of the green mask.
WORD packed_colour(const Colour& c, unsigned green_mask) {
  const bool six = green_mask == FI16_565_GREEN_MASK;
  const auto red = static_cast<unsigned>(std::lround(c[0] * 31));
  const auto green = static_cast<unsigned>(std::lround(c[1] * (six ? 63 : 31)));
  const auto blue = static_cast<unsigned>(std::lround(c[2] * 31));
  return static_cast<WORD>(six ? (red << FI16_565_RED_SHIFT) | (green << FI16_565_GREEN_SHIFT) |
                                     (blue << FI16_565_BLUE_SHIFT)
                               : (red << FI16_555_RED_SHIFT) | (green << FI16_555_GREEN_SHIFT) |
                                     (blue << FI16_555_BLUE_SHIFT));
}

Image make_fixture(const Kind& kind) {
  const bool six = kind.green_mask == FI16_565_GREEN_MASK;
  const bool packed = kind.green_mask != 0;
  Image image(FreeImage_AllocateT(kind.type, static_cast<int>(width), static_cast<int>(height),
                                  static_cast<int>(kind.bpp),
                                  !packed ? 0
                                  : six   ? FI16_565_RED_MASK
                                          : FI16_555_RED_MASK,
                                  kind.green_mask,
                                  // Blue is the low five bits in both layouts.
                                  !packed ? 0 : FI16_565_BLUE_MASK));
  const bool palette = kind.type == FIT_BITMAP && kind.bpp <= 8;
  if (palette) {
    RGBQUAD* entries = FreeImage_GetPalette(image.get());
    const unsigned size = 1U << kind.bpp;
    BYTE alpha[256];
    for (unsigned i = 0; i < size; ++i) {
      entries[i] = RGBQUAD{0, 0, 0, 0};
      alpha[i] = 255;
    }
    for (unsigned band = 0; band < kind.bands; ++band) {
      const Colour look = kind.look(band);
      // Grey bands sit at their levels in a full ramp; colours at 0 to 3.
      unsigned index = band;
      if (kind.name.find("grey") != std::string::npos) {
        index = static_cast<unsigned>(std::lround(look[0] * (size - 1)));
      }
      if (kind.white_is_zero) index = size - 1 - index;
      entries[index] = RGBQUAD{byte_of(look[2]), byte_of(look[1]), byte_of(look[0]), 0};
      alpha[index] = byte_of(look[3]);
    }
    if (kind.name.find("grey") != std::string::npos) {
      for (unsigned i = 0; i < size; ++i) {
        const auto level = static_cast<BYTE>(i * 255 / std::max(size - 1, 1U));
        const BYTE shown = kind.white_is_zero ? static_cast<BYTE>(255 - level) : level;
        entries[i] = RGBQUAD{shown, shown, shown, 0};
      }
    }
    if (kind.transparent)
      FreeImage_SetTransparencyTable(image.get(), alpha, static_cast<int>(size));
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const Colour look = kind.look(band_at(x, kind.bands));
        BYTE index = 0;
        for (unsigned i = 0; i < size; ++i) {
          const RGBQUAD e = entries[i];
          if (e.rgbRed == byte_of(look[0]) && e.rgbGreen == byte_of(look[1]) &&
              e.rgbBlue == byte_of(look[2]) &&
              (!kind.transparent || alpha[i] == byte_of(look[3]))) {
            index = static_cast<BYTE>(i);
            break;
          }
        }
        FreeImage_SetPixelIndex(image.get(), x, y, &index);
      }
    }
    return image;
  }
  for (unsigned y = 0; y < height; ++y) {
    BYTE* line = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      const Colour c = kind.look(band_at(x, kind.bands));
      switch (kind.type) {
        case FIT_BITMAP: {
          if (kind.bpp == 16) {
            reinterpret_cast<WORD*>(line)[x] = packed_colour(c, kind.green_mask);
            break;
          }
          BYTE* pixel = line + x * kind.bpp / 8;
          pixel[FI_RGBA_RED] = byte_of(c[0]);
          pixel[FI_RGBA_GREEN] = byte_of(c[1]);
          pixel[FI_RGBA_BLUE] = byte_of(c[2]);
          if (kind.bpp == 32) pixel[FI_RGBA_ALPHA] = byte_of(c[3]);
          break;
        }
        case FIT_UINT16:
          reinterpret_cast<WORD*>(line)[x] = word_of(c[0]);
          break;
        case FIT_RGB16:
          reinterpret_cast<FIRGB16*>(line)[x] =
              FIRGB16{word_of(c[0]), word_of(c[1]), word_of(c[2])};
          break;
        case FIT_RGBA16:
          reinterpret_cast<FIRGBA16*>(line)[x] =
              FIRGBA16{word_of(c[0]), word_of(c[1]), word_of(c[2]), word_of(c[3])};
          break;
        case FIT_FLOAT:
          reinterpret_cast<float*>(line)[x] = static_cast<float>(c[0]);
          break;
        case FIT_RGBF:
          reinterpret_cast<FIRGBF*>(line)[x] =
              FIRGBF{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
          break;
        case FIT_RGBAF:
          reinterpret_cast<FIRGBAF*>(line)[x] =
              FIRGBAF{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]),
                      static_cast<float>(c[3])};
          break;
        default:
          ADD_FAILURE() << "no fixture for image type " << kind.type;
      }
    }
  }
  return image;
}

// The float RGBA fixture, written with libtiff: the library's TIFF writer
// says nothing of what its fourth sample is, and its reader then refuses it.
void save_float_rgba(FIBITMAP* image, const fs::path& path) {
  TIFF* tiff = create_tiff(path, "w");
  ASSERT_NE(tiff, nullptr);
  const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  // FreeImage's rows run bottom to top.
  for (unsigned y = 0; y < height; ++y) {
    TIFFWriteScanline(tiff, FreeImage_GetScanLine(image, static_cast<int>(height - 1 - y)), y, 0);
  }
  TIFFClose(tiff);
}

// How pixel (x, y), counted from the top-left corner, looks.
Colour look_at(FIBITMAP* image, unsigned x, unsigned y) {
  const unsigned row = FreeImage_GetHeight(image) - 1 - y;
  const BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(row));
  const unsigned bpp = FreeImage_GetBPP(image);
  switch (FreeImage_GetImageType(image)) {
    case FIT_BITMAP: {
      if (bpp <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(image, x, row, &index);
        const RGBQUAD e = FreeImage_GetPalette(image)[index];
        const double alpha =
            FreeImage_IsTransparent(image) && index < FreeImage_GetTransparencyCount(image)
                ? FreeImage_GetTransparencyTable(image)[index] / 255.0
                : 1.0;
        return {e.rgbRed / 255.0, e.rgbGreen / 255.0, e.rgbBlue / 255.0, alpha};
      }
      const BYTE* pixel = line + x * bpp / 8;
      return {pixel[FI_RGBA_RED] / 255.0, pixel[FI_RGBA_GREEN] / 255.0, pixel[FI_RGBA_BLUE] / 255.0,
              bpp == 32 ? pixel[FI_RGBA_ALPHA] / 255.0 : 1.0};
    }
    case FIT_UINT16:
      return grey(reinterpret_cast<const WORD*>(line)[x] / 65535.0);
    case FIT_RGB16: {
      const FIRGB16 p = reinterpret_cast<const FIRGB16*>(line)[x];
      return {p.red / 65535.0, p.green / 65535.0, p.blue / 65535.0, 1};
    }
    case FIT_RGBA16: {
      const FIRGBA16 p = reinterpret_cast<const FIRGBA16*>(line)[x];
      return {p.red / 65535.0, p.green / 65535.0, p.blue / 65535.0, p.alpha / 65535.0};
    }
    case FIT_FLOAT:
      return grey(reinterpret_cast<const float*>(line)[x]);
    case FIT_RGBF: {
      const FIRGBF p = reinterpret_cast<const FIRGBF*>(line)[x];
      return {p.red, p.green, p.blue, 1};
    }
    case FIT_RGBAF: {
      const FIRGBAF p = reinterpret_cast<const FIRGBAF*>(line)[x];
      return {p.red, p.green, p.blue, p.alpha};
    }
    default:
      ADD_FAILURE() << "cannot read image type " << FreeImage_GetImageType(image);
      return {};
  }
}

std::string shown(const Colour& c) {
  return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ", " + std::to_string(c[3]) + ")";
}

bool near(const Colour& got, const Colour& want, double tolerance, bool with_alpha = true) {
  for (unsigned i = 0; i < (with_alpha ? 4U : 3U); ++i) {
    if (std::fabs(got[i] - want[i]) > tolerance) return false;
  }
  return true;
}

std::vector<Kind> kinds() {
  const auto colour = [](unsigned band) { return colours[band]; };
  const auto see_through = [](unsigned band) { return alpha_colours[band]; };
  const auto greys = [](unsigned band) { return grey(grey_levels[band]); };
  const auto black_and_white = [](unsigned band) { return grey(band == 0 ? 0 : 1); };
  const auto two_colours = [](unsigned band) {
    return colours[static_cast<std::size_t>(band) * 2];
  };
  const auto two_see_through = [](unsigned band) { return alpha_colours[band]; };
  return {
      {"palette-1", FIT_BITMAP, 1, FIF_PNG, 2, two_colours},
      {"palette-1-transparent", FIT_BITMAP, 1, FIF_PNG, 2, two_see_through, false, true},
      {"palette-4", FIT_BITMAP, 4, FIF_PNG, 4, colour},
      {"palette-4-transparent", FIT_BITMAP, 4, FIF_PNG, 4, see_through, false, true},
      {"palette-8", FIT_BITMAP, 8, FIF_PNG, 4, colour},
      {"palette-8-transparent", FIT_BITMAP, 8, FIF_PNG, 4, see_through, false, true},
      {"grey-1", FIT_BITMAP, 1, FIF_TIFF, 2, black_and_white},
      {"grey-1-min-is-white", FIT_BITMAP, 1, FIF_TIFF, 2, black_and_white, true},
      {"grey-4", FIT_BITMAP, 4, FIF_TIFF, 4, greys},
      {"grey-4-min-is-white", FIT_BITMAP, 4, FIF_TIFF, 4, greys, true},
      {"grey-8", FIT_BITMAP, 8, FIF_TIFF, 4, greys},
      {"grey-8-min-is-white", FIT_BITMAP, 8, FIF_TIFF, 4, greys, true},
      {"rgb-565", FIT_BITMAP, 16, FIF_BMP, 4, colour, false, false, FI16_565_GREEN_MASK},
      {"rgb-555", FIT_BITMAP, 16, FIF_BMP, 4, colour, false, false, FI16_555_GREEN_MASK},
      {"rgb-24", FIT_BITMAP, 24, FIF_PNG, 4, colour},
      {"rgba-32", FIT_BITMAP, 32, FIF_PNG, 4, see_through},
      {"rgb-48", FIT_RGB16, 48, FIF_TIFF, 4, colour},
      {"rgba-64", FIT_RGBA16, 64, FIF_TIFF, 4, see_through},
      {"grey-16", FIT_UINT16, 16, FIF_TIFF, 4, greys},
      {"float-grey", FIT_FLOAT, 32, FIF_TIFF, 4, greys},
      {"float-rgb", FIT_RGBF, 96, FIF_TIFF, 4, colour},
      {"float-rgba", FIT_RGBAF, 128, FIF_TIFF, 4, see_through},
  };
}

struct Job {
  std::vector<std::string> arguments;  // after the input's name
  bool classic;
  bool masked;
};

void PrintTo(const Job& job, std::ostream* out) {
  for (const std::string& word : job.arguments) *out << word << ' ';
}

// What a rotation cannot take, and says so before the call: the extended
// rotation misreads every image type but plain bitmaps, and the classic one
// turns float samples by quarter turns only.
const char* refusal_for(const Kind& kind, const Job& job) {
  if (job.classic) {
    if (job.arguments[0] == "90") return nullptr;
    switch (kind.type) {
      case FIT_FLOAT:
        return "FreeImage_RotateClassic rotates a 32-bit float greyscale image by multiples of 90 "
               "degrees only\n";
      case FIT_RGBF:
        return "FreeImage_RotateClassic rotates a 96-bit float RGB image by multiples of 90 "
               "degrees only\n";
      case FIT_RGBAF:
        return "FreeImage_RotateClassic rotates a 128-bit float RGBA image by multiples of 90 "
               "degrees only\n";
      default:
        return nullptr;
    }
  }
  switch (kind.type) {
    case FIT_RGB16:
      return "FreeImage_RotateEx cannot rotate a 48-bit RGB image\n";
    case FIT_RGBA16:
      return "FreeImage_RotateEx cannot rotate a 64-bit RGBA image\n";
    case FIT_UINT16:
      return "FreeImage_RotateEx cannot rotate a 16-bit greyscale image\n";
    case FIT_FLOAT:
      return "FreeImage_RotateEx cannot rotate a 32-bit float greyscale image\n";
    case FIT_RGBF:
      return "FreeImage_RotateEx cannot rotate a 96-bit float RGB image\n";
    case FIT_RGBAF:
      return "FreeImage_RotateEx cannot rotate a 128-bit float RGBA image\n";
    default:
      return nullptr;
  }
}

class FaithfulRotation : public ::testing::TestWithParam<Job> {
 protected:
  // Exact to the fixture's own rounding to 8 bits.
  static constexpr double exact = 0.5 / 255 + 1e-6;

  // Exact: a quarter turn counter-clockwise moves the source's right column
  // to the top row.
  static void expect_quarter_turn(FIBITMAP* rotated, const Kind& kind) {
    ASSERT_EQ(FreeImage_GetWidth(rotated), height);
    ASSERT_EQ(FreeImage_GetHeight(rotated), width);
    for (unsigned y = 0; y < width; ++y) {
      for (unsigned x = 0; x < height; ++x) {
        const Colour want = kind.look(band_at(width - 1 - y, kind.bands));
        const Colour got = look_at(rotated, x, y);
        ASSERT_TRUE(near(got, want, exact))
            << "at (" << x << ", " << y << "): " << shown(got) << " for " << shown(want);
      }
    }
  }

  // Each pixel of the result is traced back to the source by turning it
  // clockwise about the centres. Where it lands well inside a band, it must
  // look like that band, within what interpolation moves; where it lands
  // well outside the source, a masked or classic rotation leaves it black.
  static void expect_turned(FIBITMAP* rotated, const Kind& kind, const Job& job, double degrees) {
    const unsigned out_width = FreeImage_GetWidth(rotated);
    const unsigned out_height = FreeImage_GetHeight(rotated);
    if (!job.classic) {
      ASSERT_EQ(out_width, width);
      ASSERT_EQ(out_height, height);
    }
    const double radians = degrees * M_PI / 180;
    const double margin = 2.5;
    unsigned inside = 0;
    unsigned outside = 0;
    for (unsigned y = 0; y < out_height; ++y) {
      for (unsigned x = 0; x < out_width; ++x) {
        const double ox = x + 0.5 - out_width / 2.0;
        const double oy = y + 0.5 - out_height / 2.0;
        const double sx = width / 2.0 + ox * std::cos(radians) - oy * std::sin(radians);
        const double sy = height / 2.0 + ox * std::sin(radians) + oy * std::cos(radians);
        const Colour got = look_at(rotated, x, y);
        const bool within =
            sx > margin && sx < width - margin && sy > margin && sy < height - margin;
        const double into_band = std::fmod(sx, band_width);
        if (within && into_band > margin && into_band < band_width - margin) {
          const Colour want = kind.look(band_at(static_cast<unsigned>(sx), kind.bands));
          ASSERT_TRUE(near(got, want, 0.1))
              << "at (" << x << ", " << y << "): " << shown(got) << " for " << shown(want);
          ++inside;
        }
        const bool beyond =
            sx < -margin || sx > width + margin || sy < -margin || sy > height + margin;
        if (beyond && (job.classic || job.masked)) {
          ASSERT_TRUE(near(got, {0, 0, 0, 0}, 0.1, false))
              << "uncovered at (" << x << ", " << y << "): " << shown(got);
          ++outside;
        }
      }
    }
    EXPECT_GT(inside, 200U);
    if (job.classic || job.masked) {
      EXPECT_GT(outside, 20U);
    }
  }

  // TURNPIX_KEEP_RESULTS=DIR keeps each source and its result there, named
  // after the kind and the job, for validators the suite does not depend on.
  static void keep_for_validation(const TempDir& work, const std::string& input, const Job& job) {
    const char* keep = std::getenv("TURNPIX_KEEP_RESULTS");
    if (keep == nullptr) return;
    std::string job_name;
    for (const std::string& word : job.arguments) job_name += "_" + word;
    const fs::path stem = fs::path(keep) / (fs::path(input).stem().string() + job_name);
    fs::copy_file(work / input, stem.string() + ".source" + fs::path(input).extension().string(),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(work / "rotated.tif", stem.string() + ".tif",
                  fs::copy_options::overwrite_existing);
  }

  // One kind, one job; a failed assertion ends only this kind's check.
  static void run_and_check(const Kind& kind, const Job& job) {
    TempDir work;
    const std::string input = kind.name + (kind.format == FIF_PNG   ? ".png"
                                           : kind.format == FIF_BMP ? ".bmp"
                                                                    : ".tif");
    if (kind.type == FIT_RGBAF) {
      ASSERT_NO_FATAL_FAILURE(save_float_rgba(make_fixture(kind).get(), work / input));
    } else {
      save_image(make_fixture(kind).get(), kind.format, work / input);
    }
    {
      // The fixture is what it says it is once saved and loaded again.
      Image again(FreeImage_Load(kind.format, (work / input).c_str(), 0));
      ASSERT_EQ(FreeImage_GetImageType(again.get()), kind.type);
      ASSERT_EQ(FreeImage_GetBPP(again.get()), kind.loaded_bpp());
      if (kind.green_mask != 0) {
        ASSERT_EQ(FreeImage_GetGreenMask(again.get()), kind.green_mask);
      }
      ASSERT_EQ(FreeImage_IsTransparent(again.get()) != FALSE, kind.has_alpha());
    }
    std::vector<std::string> arguments{input};
    arguments.insert(arguments.end(), job.arguments.begin(), job.arguments.end());
    const Outcome run = run_turnpix(arguments, work.path());
    EXPECT_EQ(run.err, "");

    const char* refusal = refusal_for(kind, job);
    if (refusal != nullptr) {
      EXPECT_EQ(run.out, refusal);
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_FALSE(fs::exists(work / "rotated.tif"));
      return;
    }
    ASSERT_EQ(run.exit_status, 0) << run.out;
    // Only an expansion may be announced before the progress line.
    const std::size_t last_line = run.out.rfind("Using ");
    ASSERT_NE(last_line, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\n', last_line), run.out.size() - 1) << run.out;
    const std::string before = run.out.substr(0, last_line);
    EXPECT_TRUE(before.empty() || ((before.rfind("Expanding the ", 0) == 0 ||
                                    before.rfind("Converting the ", 0) == 0) &&
                                   before.find('\n') == before.size() - 1))
        << run.out;
    keep_for_validation(work, input, job);
    // The result reads back: a valid TIFF, as libtiff sees it.
    EXPECT_EQ(libtiff_complaints(work / "rotated.tif"), "");
    // An alpha is marked as one.
    EXPECT_EQ(extra_samples(work / "rotated.tif"), kind.has_alpha() ? "alpha " : "");
    Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
    ASSERT_NE(rotated, nullptr);
    const double degrees = std::stod(job.arguments[0]);
    if (job.classic && std::fmod(degrees, 90) == 0) {
      expect_quarter_turn(rotated.get(), kind);
    } else {
      expect_turned(rotated.get(), kind, job, degrees);
    }
  }
};

TEST_P(FaithfulRotation, EveryKindOfImageComesOutTurnedOrIsRefused) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    run_and_check(kind, GetParam());
  }
}

TEST(Expansion, IsAnnouncedBeforeTheProgressLine) {
  struct Case {
    std::string kind;
    std::vector<std::string> job;
    std::string announced;
  };
  const Case cases[] = {
      {"palette-8",
       {"30", "2"},
       "Expanding the 8-bit palette image to 24 bits for FreeImage_RotateEx\n"},
      {"palette-8-transparent",
       {"30", "1"},
       "Expanding the 8-bit palette image to 32 bits for FreeImage_RotateClassic\n"},
      {"palette-1",
       {"90", "1"},
       "Expanding the 1-bit palette image to 8 bits for FreeImage_RotateClassic\n"},
      {"grey-4",
       {"30", "2"},
       "Expanding the 4-bit greyscale image to 8 bits for FreeImage_RotateEx\n"},
      {"grey-8-min-is-white",
       {"30", "1"},
       "Converting the 8-bit min-is-white greyscale image to min-is-black for "
       "FreeImage_RotateClassic\n"},
      {"palette-8", {"90", "1"}, ""},
      {"grey-1", {"-270", "1"}, ""},
      {"rgb-24", {"30", "2"}, ""},
  };
  const std::vector<Kind> all = kinds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.job[0] + " " + c.job[1]);
    const Kind& kind =
        *std::find_if(all.begin(), all.end(), [&](const Kind& k) { return k.name == c.kind; });
    TempDir work;
    save_image(make_fixture(kind).get(), kind.format, work / "in");
    std::vector<std::string> arguments{"in"};
    arguments.insert(arguments.end(), c.job.begin(), c.job.end());
    const Outcome run = run_turnpix(arguments, work.path());
    EXPECT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out.substr(0, run.out.find("Using ")), c.announced);
  }
}

// FreeImage cannot write this kind, and reads its samples as min-is-black.
// A one-sample min-is-white TIFF, every sample `level`, written with libtiff:
// FreeImage cannot write min-is-white beyond 8 bits.
template <typename Sample>
void write_min_is_white_tiff(const fs::path& path, Sample level) {
  TIFF* tiff = create_tiff(path, "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8 * sizeof(Sample));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
               std::is_floating_point_v<Sample> ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<Sample> row(width, level);
  for (unsigned y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
}

TEST(SixteenBitMinIsWhite, KeepsItsLevelsAndBlackCorners) {
  TempDir work;
  constexpr std::uint16_t light = 10000;  // min-is-white: near white
  ASSERT_NO_FATAL_FAILURE(write_min_is_white_tiff(work / "in.tif", light));
  for (const std::string angle : {"90", "30"}) {
    SCOPED_TRACE(angle);
    const Outcome run = run_turnpix({"in.tif", angle, "1"}, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
    ASSERT_NE(rotated, nullptr);
    ASSERT_EQ(FreeImage_GetImageType(rotated.get()), FIT_UINT16);
    ASSERT_EQ(FreeImage_GetColorType(rotated.get()), FIC_MINISBLACK);
    const unsigned w = FreeImage_GetWidth(rotated.get());
    const unsigned h = FreeImage_GetHeight(rotated.get());
    const auto level_at = [&](unsigned x, unsigned y) {
      return reinterpret_cast<const WORD*>(
          FreeImage_GetScanLine(rotated.get(), static_cast<int>(y)))[x];
    };
    EXPECT_EQ(level_at(w / 2, h / 2), 0xFFFF - light);
    // The classic rotation's grown canvas has black corners.
    if (angle == "30") {
      EXPECT_EQ(level_at(0, 0), 0);
    }
  }
}

// Types FreeImage reads that neither rotation turns: the classic one would
// return nothing after its call was announced, so both refuse them first.
TEST(TypesNeitherRotationTakes, AreRefusedBeforeTheCall) {
  const struct {
    FREE_IMAGE_TYPE type;
    const char* kind;
  } types[] = {{FIT_INT16, "16-bit signed greyscale"},
               {FIT_INT32, "32-bit signed greyscale"},
               {FIT_UINT32, "32-bit greyscale"},
               {FIT_DOUBLE, "64-bit double greyscale"}};
  for (const auto& t : types) {
    TempDir work;
    Image image(FreeImage_AllocateT(t.type, 8, 6));
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(FreeImage_Save(FIF_TIFF, image.get(), (work / "in.tif").c_str(), 0));
    for (const std::string function : {"1", "2"}) {
      for (const std::string angle : {"90", "30"}) {
        SCOPED_TRACE(t.kind + (" " + angle + " " + function));
        const Outcome run = run_turnpix({"in.tif", angle, function}, work.path());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out,
                  std::string(function == "1" ? "FreeImage_RotateClassic" : "FreeImage_RotateEx") +
                      " cannot rotate a " + t.kind + " image\n");
        EXPECT_FALSE(fs::exists(work / "rotated.tif"));
      }
    }
  }
}

// A quarter turn of work/in.tif ends as a file FreeImage cannot be trusted
// to have read, saying what it would misread, with no result.
void expect_not_loaded(const TempDir& work, const std::string& misread) {
  const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "Could not load in.tif: FreeImage misreads " + misread + "\n");
  EXPECT_FALSE(fs::exists(work / "rotated.tif"));
}

// Float samples have no white level to be turned by: FreeImage alone would
// hand a quarter turn of this on as min-is-black, inverted, with status 0.
TEST(FloatMinIsWhite, IsNotPassedOffAsMinIsBlack) {
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(write_min_is_white_tiff(work / "in.tif", 0.25F));
  expect_not_loaded(work, "float min-is-white grey");
}

// How a grey-with-alpha TIFF lays out its samples.
struct GreyAlphaLayout {
  const char* name;
  std::uint16_t photometric;
  bool separate;  // a plane for each sample, else the two side by side
};

// 8-bit grey with one extra sample, written with libtiff in one strip: grey
// rises along the rows, alpha falls along the columns.
BYTE grey_at(unsigned x, unsigned y) { return static_cast<BYTE>(3 * x + 5 * y); }
BYTE alpha_at(unsigned x) { return static_cast<BYTE>(255 - 5 * x); }

void write_grey_with_alpha_tiff(const fs::path& path, const GreyAlphaLayout& layout,
                                std::uint16_t extra) {
  TIFF* tiff = create_tiff(path, "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 2);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  for (int plane = 0; plane < (layout.separate ? 2 : 1); ++plane) {
    for (unsigned y = 0; y < height; ++y) {
      std::vector<BYTE> row;
      for (unsigned x = 0; x < width; ++x) {
        if (!layout.separate || plane == 0) row.push_back(grey_at(x, y));
        if (!layout.separate || plane == 1) row.push_back(alpha_at(x));
      }
      TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane));
    }
  }
  TIFFClose(tiff);
}

// FreeImage reads these as 8-bit grey with one alpha for each grey level, the
// last pixel's: the fixture's levels recur with other alphas. (Tiled, it
// cannot read them at all.)
TEST(GreyWithAlpha, KeepsItsAlphaThroughAQuarterTurn) {
  const GreyAlphaLayout layouts[] = {
      {"side by side", PHOTOMETRIC_MINISBLACK, false},
      {"min-is-white, side by side", PHOTOMETRIC_MINISWHITE, false},
      {"in planes", PHOTOMETRIC_MINISBLACK, true},
      {"min-is-white, in planes", PHOTOMETRIC_MINISWHITE, true},
  };
  for (const GreyAlphaLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TempDir work;
    ASSERT_NO_FATAL_FAILURE(
        write_grey_with_alpha_tiff(work / "in.tif", layout, EXTRASAMPLE_UNASSALPHA));
    const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    EXPECT_EQ(run.out, "Using FreeImage_RotateClassic, angle = 90\n");
    Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
    ASSERT_NE(rotated, nullptr);
    ASSERT_EQ(FreeImage_GetBPP(rotated.get()), 32U);
    ASSERT_EQ(FreeImage_GetWidth(rotated.get()), height);
    ASSERT_EQ(FreeImage_GetHeight(rotated.get()), width);
    // A quarter turn counter-clockwise: the source's last column is the top row.
    int wrong = 0;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const BYTE* pixel =
            FreeImage_GetScanLine(rotated.get(), static_cast<int>(x)) + std::size_t{4} * y;
        const BYTE grey = layout.photometric == PHOTOMETRIC_MINISWHITE
                              ? static_cast<BYTE>(255 - grey_at(x, y))
                              : grey_at(x, y);
        if (pixel[FI_RGBA_RED] != grey || pixel[FI_RGBA_GREEN] != grey ||
            pixel[FI_RGBA_BLUE] != grey || pixel[FI_RGBA_ALPHA] != alpha_at(x)) {
          ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Grey already multiplied by its alpha is not divided back, which would lose
// levels where the alpha is small, nor passed off as plain grey.
TEST(GreyWithAlpha, AssociatedAlphaIsRefused) {
  TempDir work;
  ASSERT_NO_FATAL_FAILURE(write_grey_with_alpha_tiff(
      work / "in.tif", {"side by side", PHOTOMETRIC_MINISBLACK, false}, EXTRASAMPLE_ASSOCALPHA));
  expect_not_loaded(work, "associated (premultiplied) alpha");
}

// A TIFF of the given samples, `extra` naming those beyond the colour (no
// ExtraSamples tag when empty); its bytes vary along and across the rows.
struct TiffSamplesKind {
  const char* name;
  std::uint16_t photometric;
  std::uint16_t bits;
  std::uint16_t samples;
  std::uint16_t sample_format;
  std::vector<std::uint16_t> extra;
  const char* misread = "";  // what a refusal says FreeImage would misread
};

constexpr std::uint16_t unsigned_samples = SAMPLEFORMAT_UINT;
constexpr std::uint16_t signed_samples = SAMPLEFORMAT_INT;

void write_samples_tiff(const fs::path& path, const TiffSamplesKind& kind) {
  TIFF* tiff = create_tiff(path, "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, kind.sample_format);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, kind.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  if (!kind.extra.empty()) {
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(kind.extra.size()),
                 kind.extra.data());
  }
  if (kind.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map(std::size_t{1} << kind.bits);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 997);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  std::vector<BYTE> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
  for (unsigned y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<BYTE>(i * 7 + std::size_t{y} * 13);
    TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  TIFFClose(tiff);
}

// FreeImage reads each of these without a word as something else: an
// associated alpha or unspecified data as straight alpha, a second extra
// sample as colour, alpha beside a palette as one alpha for each index,
// 16-bit grey with alpha as 8-bit RGBA made of its bytes, signed 8-bit
// samples as unsigned, half floats as 5-6-5 colour; signed 16- and 32-bit RGB
// it fails to allocate.
TEST(TiffSamples, ThoseFreeImageMisreadsAreRefused) {
  constexpr std::uint16_t grey = PHOTOMETRIC_MINISBLACK;
  constexpr std::uint16_t rgb = PHOTOMETRIC_RGB;
  constexpr std::uint16_t palette = PHOTOMETRIC_PALETTE;
  constexpr std::uint16_t straight = EXTRASAMPLE_UNASSALPHA;
  constexpr std::uint16_t associated = EXTRASAMPLE_ASSOCALPHA;
  constexpr std::uint16_t unspecified = EXTRASAMPLE_UNSPECIFIED;
  const TiffSamplesKind kinds[] = {
      {"RGB, associated alpha",
       rgb,
       8,
       4,
       unsigned_samples,
       {associated},
       "associated (premultiplied) alpha"},
      {"RGB, unspecified extra",
       rgb,
       8,
       4,
       unsigned_samples,
       {unspecified},
       "an unspecified extra sample"},
      {"16-bit RGB, associated alpha",
       rgb,
       16,
       4,
       unsigned_samples,
       {associated},
       "associated (premultiplied) alpha"},
      {"grey, unspecified extra",
       grey,
       8,
       2,
       unsigned_samples,
       {unspecified},
       "an unspecified extra sample"},
      {"grey, no extra samples tag",
       grey,
       8,
       2,
       unsigned_samples,
       {},
       "an unspecified extra sample"},
      {"grey, two extras",
       grey,
       8,
       3,
       unsigned_samples,
       {straight, unspecified},
       "a second extra sample"},
      {"4-bit grey, alpha", grey, 4, 2, unsigned_samples, {straight}, "alpha beside 4-bit grey"},
      {"16-bit grey, alpha", grey, 16, 2, unsigned_samples, {straight}, "alpha beside 16-bit grey"},
      {"16-bit grey, two extras",
       grey,
       16,
       3,
       unsigned_samples,
       {straight, unspecified},
       "a second extra sample"},
      {"palette, alpha", palette, 8, 2, unsigned_samples, {straight}, "alpha beside a palette"},
      {"signed grey", grey, 8, 1, signed_samples, {}, "8-bit signed samples"},
      {"signed RGB", rgb, 8, 3, signed_samples, {}, "8-bit signed samples"},
      {"signed RGBA", rgb, 8, 4, signed_samples, {straight}, "8-bit signed samples"},
      {"signed 16-bit RGB", rgb, 16, 3, signed_samples, {}, "16-bit signed samples"},
      {"signed 32-bit RGB", rgb, 32, 3, signed_samples, {}, "32-bit signed samples"},
      {"half-float grey", grey, 16, 1, SAMPLEFORMAT_IEEEFP, {}, "16-bit float samples"},
      {"half-float RGB", rgb, 16, 3, SAMPLEFORMAT_IEEEFP, {}, "16-bit float samples"},
  };
  for (const TiffSamplesKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir work;
    ASSERT_NO_FATAL_FAILURE(write_samples_tiff(work / "in.tif", kind));
    const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
    EXPECT_EQ(run.exit_status, 1);
    // libtiff may first say what it makes of a missing tag.
    const std::string last_line =
        std::string("Could not load in.tif: FreeImage misreads ") + kind.misread + "\n";
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), last_line.size())),
              last_line);
    EXPECT_FALSE(fs::exists(work / "rotated.tif"));
  }
}

// Uncompressed YCbCr with its chroma subsampled 2 x 2 holds 6 bytes for
// each block of 4 pixels: a whole file is read and turned, not refused as
// smaller than full-resolution samples would be.
TEST(TiffSamples, SubsampledYCbCrIsTurned) {
  TempDir work;
  TIFF* tiff = create_tiff(work / "in.tif", "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<BYTE> blocks(std::size_t{32} * 32 * 6);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    blocks[i] = static_cast<BYTE>(i % 6 < 4 ? i : 128);
  ASSERT_GE(TIFFWriteRawStrip(tiff, 0, blocks.data(), static_cast<tmsize_t>(blocks.size())), 0);
  TIFFClose(tiff);
  const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
  EXPECT_EQ(run.exit_status, 0) << run.out;
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(FreeImage_GetWidth(rotated.get()), 64U);
}

// The one extra sample FreeImage reads right: straight alpha beside RGB.
TEST(TiffSamples, StraightAlphaBesideColourIsTurnedAsItIs) {
  for (const std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}}) {
    SCOPED_TRACE(bits);
    TempDir work;
    ASSERT_NO_FATAL_FAILURE(write_samples_tiff(
        work / "in.tif",
        {"RGBA", PHOTOMETRIC_RGB, bits, 4, unsigned_samples, {EXTRASAMPLE_UNASSALPHA}}));
    const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    Image source(FreeImage_Load(FIF_TIFF, (work / "in.tif").c_str(), 0));
    Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
    ASSERT_NE(rotated, nullptr);
    ASSERT_EQ(FreeImage_GetBPP(rotated.get()), 4U * bits);
    // A quarter turn counter-clockwise: row y from the top, column x of the
    // source is column y of the result's row x from the bottom.
    const std::size_t pixel_bytes = bits / 2U;
    int wrong = 0;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const BYTE* in =
            FreeImage_GetScanLine(source.get(), static_cast<int>(height - 1 - y)) + pixel_bytes * x;
        const BYTE* out =
            FreeImage_GetScanLine(rotated.get(), static_cast<int>(x)) + pixel_bytes * y;
        if (std::memcmp(in, out, pixel_bytes) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// LogLuv's luminance is stored signed, and FreeImage decodes it into float
// RGB itself: it is no signed grey to refuse.
TEST(TiffSamples, LogLuvIsTurned) {
  TempDir work;
  TIFF* tiff = create_tiff(work / "in.tif", "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<float> row(std::size_t{3} * width, 0.5F);
  for (unsigned y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  const Outcome run = run_turnpix({"in.tif", "90", "1"}, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(FreeImage_GetImageType(rotated.get()), FIT_RGBF);
  EXPECT_EQ(FreeImage_GetWidth(rotated.get()), height);
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaithfulRotation,
                         ::testing::Values(Job{{"90", "1"}, true, true},
                                           Job{{"30", "1"}, true, true},
                                           Job{{"30", "2", "1"}, false, true},
                                           Job{{"30", "2", "0"}, false, false}),
                         [](const ::testing::TestParamInfo<Job>& job) {
                           std::string name;
                           for (const std::string& word : job.param.arguments) name += "_" + word;
                           return "turn" + name;
                         });

}  // namespace
