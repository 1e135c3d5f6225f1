// A GeoTIFF's georeference moves with its pixels: every marker of the result,
// read through the result's own georeference by GDAL, lies where the source
// put it on the ground.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_turnpix.h"
#include "test_support.h"
#include "tiff_files.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned width = 120;
constexpr unsigned height = 80;

struct Marker {
  unsigned x, y;  // its centre pixel, from the top-left corner
  BYTE level;
};

// Asymmetric, so that a turn, flip or shift of the map shows; near enough
// to the centre to stay on the extended rotation's canvas.
const Marker markers[] = {{40, 25, 250}, {85, 30, 190}, {60, 55, 130}, {33, 48, 70}};

// Doubles or shorts, which is all a georeference is made of.
void set_tag(FIBITMAP* image, const char* key, WORD id, FREE_IMAGE_MDTYPE type, DWORD count,
             const void* values) {
  FITAG* tag = FreeImage_CreateTag();
  FreeImage_SetTagKey(tag, key);
  FreeImage_SetTagID(tag, id);
  FreeImage_SetTagType(tag, type);
  FreeImage_SetTagCount(tag, count);
  FreeImage_SetTagLength(tag, count * (type == FIDT_DOUBLE ? 8 : 2));
  FreeImage_SetTagValue(tag, values);
  FreeImage_SetMetadata(FIMD_GEOTIFF, image, key, tag);
  FreeImage_DeleteTag(tag);
}

struct Source {
  std::string name;
  std::vector<double> tiepoints, scale, matrix;
  WORD raster_type;  // 1 PixelIsArea, 2 PixelIsPoint
};

// Grey markers of 5 x 5 pixels on black, in UTM zone 33N; with `coloured`,
// a palette image whose black is dark blue.
void save_geotiff(const Source& source, const fs::path& path, bool coloured = false) {
  Image image(FreeImage_Allocate(width, height, 8));
  RGBQUAD* palette = FreeImage_GetPalette(image.get());
  for (unsigned i = 0; i < 256; ++i) {
    palette[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  }
  if (coloured) palette[0].rgbBlue = 64;
  for (const Marker& marker : markers) {
    for (unsigned y = marker.y - 2; y <= marker.y + 2; ++y) {
      BYTE* line = FreeImage_GetScanLine(image.get(), static_cast<int>(height - 1 - y));
      for (unsigned x = marker.x - 2; x <= marker.x + 2; ++x) line[x] = marker.level;
    }
  }
  // Version 1.1.0, 3 keys: projected, the raster type, EPSG 32633.
  const WORD keys[] = {1,    1, 0, 3,    1024, 0, 1, 1, 1025, 0, 1, source.raster_type,
                       3072, 0, 1, 32633};
  set_tag(image.get(), "GeoKeyDirectory", 0x87AF, FIDT_SHORT, 16, keys);
  if (!source.tiepoints.empty()) {
    set_tag(image.get(), "GeoTiePoints", 0x8482, FIDT_DOUBLE,
            static_cast<DWORD>(source.tiepoints.size()), source.tiepoints.data());
  }
  if (!source.scale.empty()) {
    set_tag(image.get(), "GeoPixelScale", 0x830E, FIDT_DOUBLE, 3, source.scale.data());
  }
  if (!source.matrix.empty()) {
    set_tag(image.get(), "GeoTransformationMatrix", 0x85D8, FIDT_DOUBLE, 16, source.matrix.data());
  }
  save_image(image.get(), FIF_TIFF, path);
}

// A program of gdal-bin's, or empty where it is not installed.
std::string gdal_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const fs::path program = fs::path(directory) / name;
    if (access(program.c_str(), X_OK) == 0) return program.string();
  }
  return {};
}

std::string gdaltransform_path() { return gdal_program("gdaltransform"); }

// GDAL's transform of points through `raster`'s georeference: raster
// positions (pixel corners at whole numbers) to the ground, or back with
// `inverse`.
std::vector<std::pair<double, double>> gdal_transform(
    const fs::path& raster, const std::vector<std::pair<double, double>>& points, bool inverse) {
  RunOptions options;
  options.standard_input = raster.parent_path() / "points";
  {
    std::ofstream file(options.standard_input);
    file.precision(17);
    for (const auto& [x, y] : points) file << x << ' ' << y << '\n';
  }
  std::vector<std::string> arguments;
  if (inverse) arguments.emplace_back("-i");
  arguments.push_back(raster.string());
  const Outcome run = run_program(gdaltransform_path(), arguments, raster.parent_path(), options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<std::pair<double, double>> result;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    double x = 0;
    double y = 0;
    if (words >> x >> y) result.emplace_back(x, y);
  }
  EXPECT_EQ(result.size(), points.size()) << run.out << run.err;
  return result;
}

// The centre of a marker's pixels within a few pixels of (x, y): pixels
// near its level, weighted by how near.
bool marker_centre_near(FIBITMAP* image, const Marker& marker, double x, double y, double& centre_x,
                        double& centre_y) {
  const int image_width = static_cast<int>(FreeImage_GetWidth(image));
  const int image_height = static_cast<int>(FreeImage_GetHeight(image));
  double sum = 0;
  centre_x = centre_y = 0;
  for (int row = static_cast<int>(y) - 4; row <= static_cast<int>(y) + 4; ++row) {
    for (int column = static_cast<int>(x) - 4; column <= static_cast<int>(x) + 4; ++column) {
      if (row < 0 || column < 0 || row >= image_height || column >= image_width) continue;
      const BYTE value = FreeImage_GetScanLine(image, image_height - 1 - row)[column];
      if (std::abs(value - marker.level) > 25) continue;
      const double weight = 26 - std::abs(value - marker.level);
      sum += weight;
      centre_x += weight * column;
      centre_y += weight * row;
    }
  }
  if (sum < 26 * 4) return false;  // not even the middle of a marker
  centre_x /= sum;
  centre_y /= sum;
  return true;
}

// One job on one source; a failed assertion ends only this job's check.
void check_markers_after(const TempDir& work, const std::vector<std::string>& job,
                         const std::vector<std::pair<double, double>>& ground) {
  std::vector<std::string> arguments{"in.tif"};
  arguments.insert(arguments.end(), job.begin(), job.end());
  const Outcome run = run_turnpix(arguments, work.path());
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("Using ", 0), 0U) << run.out;
  // The result's pixel for each ground position, by the result's own map.
  const auto expected = gdal_transform(work / "rotated.tif", ground, true);
  ASSERT_EQ(expected.size(), std::size(markers));
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  for (std::size_t i = 0; i < std::size(markers); ++i) {
    // GDAL puts pixel corners at whole numbers.
    const double x = expected[i].first - 0.5;
    const double y = expected[i].second - 0.5;
    double found_x = 0;
    double found_y = 0;
    if (!marker_centre_near(rotated.get(), markers[i], x, y, found_x, found_y)) {
      ADD_FAILURE() << "no marker " << i << " near (" << x << ", " << y << ")";
      continue;
    }
    // Half a pixel, well inside the pixel asked for: a map off by the
    // half-pixel of a raster type's convention shows.
    EXPECT_LE(std::hypot(found_x - x, found_y - y), 0.5)
        << "marker " << i << " is at (" << found_x << ", " << found_y << "), its map says (" << x
        << ", " << y << ")";
  }
}

TEST(Georeference, MovesWithThePixels) {
  if (gdaltransform_path().empty()) {
    GTEST_SKIP() << "gdaltransform (Debian's gdal-bin) is not installed";
  }
  const Source sources[] = {
      {"tiepoint-and-scale", {0, 0, 0, 500000, 4500000, 0}, {30, 30, 0}, {}, 1},
      {"pixel-is-point", {0, 0, 0, 500000, 4500000, 0}, {30, 30, 0}, {}, 2},
      {"matrix", {}, {}, {25, 10, 0, 500000, 8, -28, 0, 4500000, 0, 0, 0, 0, 0, 0, 0, 1}, 1},
      // Ground control points, which GDAL fits with a plane.
      {"tiepoints",
       {0, 0,  0, 500000, 4500000, 0, 120, 0,  0, 503600, 4500000, 0,
        0, 80, 0, 500000, 4497600, 0, 120, 80, 0, 503600, 4497600, 0},
       {},
       {},
       1},
  };
  const std::vector<std::vector<std::string>> jobs = {
      {"90", "1"}, {"30", "1"}, {"-45", "1"}, {"30", "2", "1"}, {"180", "1"}};
  for (const Source& source : sources) {
    TempDir work;
    save_geotiff(source, work / "in.tif");
    // Where the source puts each marker's centre on the ground.
    std::vector<std::pair<double, double>> centres;
    for (const Marker& marker : markers) centres.emplace_back(marker.x + 0.5, marker.y + 0.5);
    const auto ground = gdal_transform(work / "in.tif", centres, false);
    ASSERT_EQ(ground.size(), std::size(markers));
    for (const auto& job : jobs) {
      SCOPED_TRACE(source.name + ", turned by " + job[0] + " with function " + job[1]);
      check_markers_after(work, job, ground);
    }
  }
}

// A pixel scale with no tiepoint places nothing: left out, with a line
// before the progress line; the geokeys stay.
TEST(Georeference, AFormThatCannotMoveIsLeftOutAndSaidSo) {
  TempDir work;
  save_geotiff({"scale alone", {}, {30, 30, 0}, {}, 1}, work / "in.tif");
  const Outcome run = run_turnpix({"in.tif", "30", "1"}, work.path());
  EXPECT_EQ(run.out,
            "Leaving out the georeference of in.tif: its form cannot be turned with the pixels\n"
            "Using FreeImage_RotateClassic, angle = 30\n");
  EXPECT_EQ(run.exit_status, 0);
  Image rotated(FreeImage_Load(FIF_TIFF, (work / "rotated.tif").c_str(), 0));
  ASSERT_NE(rotated, nullptr);
  FITAG* tag = nullptr;
  EXPECT_FALSE(FreeImage_GetMetadata(FIMD_GEOTIFF, rotated.get(), "GeoPixelScale", &tag));
  EXPECT_TRUE(FreeImage_GetMetadata(FIMD_GEOTIFF, rotated.get(), "GeoKeyDirectory", &tag));
}

// GDAL's NoData value and metadata, as gdal_translate -a_nodata 0 -stats
// writes them.
const std::string gdal_nodata = "0";
const std::string gdal_items =
    "<GDALMetadata>\n"
    "  <Item name=\"AREA\">a test area</Item>\n"
    "  <Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">elevation</Item>\n";
const std::string gdal_statistics =
    "  <Item name=\"STATISTICS_MAXIMUM\" sample=\"0\">250</Item>\n"
    "  <Item name=\"STATISTICS_MEAN\" sample=\"0\">3.2395833333333</Item>\n"
    "  <Item name=\"STATISTICS_MINIMUM\" sample=\"0\">0</Item>\n"
    "  <Item name=\"STATISTICS_STDDEV\" sample=\"0\">23.112372525806</Item>\n"
    "  <Item name=\"STATISTICS_VALID_PERCENT\" sample=\"0\">100</Item>\n";
const std::string gdal_end = "</GDALMetadata>\n";

constexpr ttag_t gdal_metadata_tag = 42112;
constexpr ttag_t gdal_nodata_tag = 42113;

// GDAL's two tags set in `tiff`'s directory.
void set_gdal_tags(TIFF* tiff) {
  static const TIFFFieldInfo fields[] = {
      {gdal_metadata_tag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("GDALMetadata")},
      {gdal_nodata_tag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoData")}};
  TIFFMergeFieldInfo(tiff, fields, 2);
  TIFFSetField(tiff, gdal_nodata_tag, gdal_nodata.c_str());
  TIFFSetField(tiff, gdal_metadata_tag, (gdal_items + gdal_statistics + gdal_end).c_str());
}

enum class Kind { grey, palette, white_is_zero };

// A GeoTIFF of grey markers, or of a palette, given GDAL's tags after the
// library wrote it; or 16-bit min-is-white grey, which FreeImage reads as
// min-is-black and turnpix turns back, written by libtiff with them.
void save_gdal_tiff(Kind kind, const fs::path& path) {
  if (kind == Kind::white_is_zero) {
    TIFF* tiff = create_tiff(path, "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    set_gdal_tags(tiff);
    std::uint16_t row[16] = {};
    for (std::uint32_t y = 0; y < 8; ++y) ASSERT_EQ(TIFFWriteScanline(tiff, row, y, 0), 1);
    TIFFClose(tiff);
    return;
  }
  save_geotiff({"tiepoint-and-scale", {0, 0, 0, 500000, 4500000, 0}, {30, 30, 0}, {}, 1}, path,
               kind == Kind::palette);
  TIFF* tiff =
      TIFFClientOpen(path.c_str(), "r+m", std::fopen(path.c_str(), "r+b"), tiff_files::read_stream,
                     tiff_files::write_stream, tiff_files::seek_stream, tiff_files::close_stream,
                     tiff_files::size_of_stream, tiff_files::no_map, tiff_files::no_unmap);
  ASSERT_NE(tiff, nullptr);
  set_gdal_tags(tiff);
  EXPECT_EQ(TIFFRewriteDirectory(tiff), 1);
  TIFFClose(tiff);
}

// The value of the first directory's ASCII entry `tag`, read from the bytes
// of a little-endian classic TIFF, less its closing null; "(none)" where
// there is no such entry, "(type N)" where it is not ASCII.
std::string ascii_entry(const fs::path& path, unsigned tag) {
  const std::string bytes = read_file(path);
  const auto number = [&bytes](std::size_t at, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = size; i-- > 0;) {
      value = (value << 8U) | static_cast<unsigned char>(at + i < bytes.size() ? bytes[at + i] : 0);
    }
    return value;
  };
  if (bytes.compare(0, 4, std::string("II*\0", 4)) != 0) return "(not a little-endian TIFF)";
  const std::uint32_t directory = number(4, 4);
  for (std::uint32_t i = 0; i < number(directory, 2); ++i) {
    const std::size_t entry = directory + 2 + 12 * std::size_t{i};
    if (number(entry, 2) != tag) continue;
    if (number(entry + 2, 2) != TIFF_ASCII)
      return "(type " + std::to_string(number(entry + 2, 2)) + ")";
    const std::uint32_t count = number(entry + 4, 4);
    const std::size_t at = count <= 4 ? entry + 8 : number(entry + 8, 4);
    std::string value = bytes.substr(at, count);
    if (!value.empty() && value.back() == '\0') value.pop_back();
    return value;
  }
  return "(none)";
}

// GDAL's NoData value and metadata come through a turn as they were, and
// libtiff's words for tags it would not know are not printed. The
// statistics go where the pixels they describe do not come through, and
// the NoData value where the samples are of another kind, each said so.
TEST(Georeference, GdalsNoDataValueAndMetadataComeThrough) {
  const std::string statistics_line =
      "Leaving out the GDAL statistics of in.tif: the rotation changes the pixels they describe\n";
  const struct {
    std::vector<std::string> job;
    Kind kind;
    std::string lines;
    std::string nodata;
    std::string metadata;
  } cases[] = {
      {{"90", "1"},
       Kind::grey,
       "Using FreeImage_RotateClassic, angle = 90\n",
       gdal_nodata,
       gdal_items + gdal_statistics + gdal_end},
      {{"-180", "1"},
       Kind::palette,
       "Using FreeImage_RotateClassic, angle = -180\n",
       gdal_nodata,
       gdal_items + gdal_statistics + gdal_end},
      {{"30", "1"},
       Kind::grey,
       statistics_line + "Using FreeImage_RotateClassic, angle = 30\n",
       gdal_nodata,
       gdal_items + gdal_end},
      {{"90", "2", "0"},
       Kind::grey,
       statistics_line + "Using FreeImage_RotateEx, angle = 90, mask = FALSE\n",
       gdal_nodata,
       gdal_items + gdal_end},
      // The palette's indices become colours.
      {{"30", "2"},
       Kind::palette,
       "Leaving out the GDAL NoData value of in.tif: the result's samples are of another kind\n"
       "Leaving out the GDAL statistics of in.tif: the result's samples are of another kind\n"
       "Expanding the 8-bit palette image to 24 bits for FreeImage_RotateEx\n"
       "Using FreeImage_RotateEx, angle = 30, mask = TRUE\n",
       "(none)",
       gdal_items + gdal_end},
      // Its samples become other levels: the NoData value would name another.
      {{"90", "1"},
       Kind::white_is_zero,
       "Leaving out the GDAL NoData value of in.tif: the result's samples are of another kind\n"
       "Leaving out the GDAL statistics of in.tif: the result's samples are of another kind\n"
       "Using FreeImage_RotateClassic, angle = 90\n",
       "(none)",
       gdal_items + gdal_end},
  };
  const std::string gdalinfo = gdal_program("gdalinfo");
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + ", turned by " + c.job[0] +
                 " with function " + c.job[1]);
    TempDir work;
    save_gdal_tiff(c.kind, work / "in.tif");
    std::vector<std::string> arguments{"in.tif"};
    arguments.insert(arguments.end(), c.job.begin(), c.job.end());
    const Outcome run = run_turnpix(arguments, work.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, c.lines);
    EXPECT_EQ(ascii_entry(work / "rotated.tif", gdal_nodata_tag), c.nodata);
    EXPECT_EQ(ascii_entry(work / "rotated.tif", gdal_metadata_tag), c.metadata);
    if (gdalinfo.empty()) continue;
    // And GDAL reads them so.
    const Outcome info = run_program(gdalinfo, {"rotated.tif"}, work.path());
    EXPECT_EQ(info.exit_status, 0) << info.err;
    EXPECT_EQ(info.out.find("NoData Value=0") != std::string::npos, c.nodata == gdal_nodata)
        << info.out;
    EXPECT_NE(info.out.find("AREA=a test area"), std::string::npos) << info.out;
  }
}

}  // namespace
