#include "kinds.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "test_support.h"

namespace {

double level(double value, unsigned levels) {
  return std::round(value * (levels - 1)) / (levels - 1);
}

double along(unsigned at, unsigned count) { return count > 1 ? at / double(count - 1) : 0; }

// The picture FreeImage reads in `path`, whatever its type.
Picture read_picture(const std::filesystem::path& path) {
  // FreeImage's EXIF reading asks libtiff of tags it does not know.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  Picture picture;
  Image image(FreeImage_Load(FIF_TIFF, path.c_str(), 0));
  if (!image) return picture;
  Image rgba(FreeImage_ConvertToRGBAF(image.get()));
  if (!rgba) return picture;
  picture.width = FreeImage_GetWidth(rgba.get());
  picture.height = FreeImage_GetHeight(rgba.get());
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
  for (unsigned y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const FIRGBAF*>(
        FreeImage_GetScanLine(rgba.get(), static_cast<int>(picture.height - 1 - y)));
    for (unsigned x = 0; x < picture.width; ++x) {
      picture.at(x, y) = {row[x].red, row[x].green, row[x].blue, row[x].alpha};
    }
  }
  return picture;
}

std::string bytes_of(unsigned long value, unsigned count, bool big) {
  std::string bytes(count, '\0');
  for (unsigned i = 0; i < count; ++i) {
    bytes[big ? count - 1 - i : i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return bytes;
}

}  // namespace

Picture gradient(unsigned width, unsigned height, unsigned levels, bool alpha) {
  Picture picture{width, height, {}};
  picture.pixels.resize(static_cast<std::size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const double a = alpha ? level(along(y * width + x, width * height), levels) : 1;
      picture.at(x, y) = {level(along(x, width), levels), level(along(y, height), levels),
                          level(1 - along(x + y, width + height - 1), levels), a};
    }
  }
  return picture;
}

Picture grey_gradient(unsigned width, unsigned height, unsigned levels, bool alpha) {
  Picture picture = gradient(width, height, levels, alpha);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      Rgba& p = picture.at(x, y);
      const double grey = level(along(x * height + y, width * height), levels);
      p = {grey, grey, grey, p[3]};
    }
  }
  return picture;
}

Picture quarter_turned(const Picture& picture) {
  // Counter-clockwise: the source's last column becomes the top row.
  Picture turned{picture.height, picture.width, {}};
  turned.pixels.resize(picture.pixels.size());
  for (unsigned y = 0; y < turned.height; ++y) {
    for (unsigned x = 0; x < turned.width; ++x) {
      turned.at(x, y) = picture.at(picture.width - 1 - y, x);
    }
  }
  return turned;
}

KindRun rotate_kind(const std::string& bytes, const std::string& name) {
  TempDir dir;
  const std::filesystem::path input = dir / name;
  write_file(input, bytes);
  KindRun run;
  run.outcome = run_turnpix({input.string(), "90", "1"}, dir.path());
  run.last_line = last_line_of(run.outcome.out);
  const std::string path = input.string();
  for (std::size_t at = run.last_line.find(path); at != std::string::npos;
       at = run.last_line.find(path)) {
    run.last_line.replace(at, path.size(), "INPUT");
  }
  const std::filesystem::path output = dir / "rotated.tif";
  run.wrote = std::filesystem::exists(output);
  if (run.wrote) run.result = read_picture(output);
  return run;
}

std::string difference(const Picture& got, const Picture& expected, double tolerance) {
  std::ostringstream said;
  if (got.width != expected.width || got.height != expected.height) {
    said << got.width << " x " << got.height << ", not " << expected.width << " x "
         << expected.height;
    return said.str();
  }
  for (unsigned y = 0; y < got.height; ++y) {
    for (unsigned x = 0; x < got.width; ++x) {
      const Rgba& g = got.at(x, y);
      const Rgba& e = expected.at(x, y);
      for (unsigned i = 0; i < 4; ++i) {
        const double a = i < 3 ? g[i] * g[3] : g[i];
        const double b = i < 3 ? e[i] * e[3] : e[i];
        if (std::fabs(a - b) > tolerance) {
          said << "at (" << x << ", " << y << ") (" << g[0] << ", " << g[1] << ", " << g[2] << ", "
               << g[3] << "), not (" << e[0] << ", " << e[1] << ", " << e[2] << ", " << e[3] << ")";
          return said.str();
        }
      }
    }
  }
  return {};
}

void expect_outcome(const KindCase& kind) {
  SCOPED_TRACE(kind.name);
  const KindRun run = rotate_kind(kind.bytes, kind.name);
  EXPECT_EQ(run.outcome.err, "");
  if (!kind.refusal.empty()) {
    EXPECT_EQ(run.outcome.exit_status, 1) << run.outcome.out;
    EXPECT_EQ(run.last_line, kind.refusal) << run.outcome.out;
    EXPECT_FALSE(run.wrote);
    return;
  }
  ASSERT_EQ(run.outcome.exit_status, 0) << run.outcome.out;
  ASSERT_TRUE(run.wrote);
  EXPECT_EQ(difference(run.result, quarter_turned(kind.picture), kind.tolerance), "")
      << run.outcome.out;
}

std::string le16(unsigned value) { return bytes_of(value, 2, false); }
std::string le32(unsigned long value) { return bytes_of(value, 4, false); }
std::string be16(unsigned value) { return bytes_of(value, 2, true); }
std::string be32(unsigned long value) { return bytes_of(value, 4, true); }
