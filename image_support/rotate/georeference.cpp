#include "georeference.h"

#include <array>
#include <cmath>
#include <vector>

namespace {

const char* const pixel_scale_key = "GeoPixelScale";
const char* const tiepoints_key = "GeoTiePoints";
const char* const matrix_key = "GeoTransformationMatrix";
const char* const intergraph_matrix_key = "Intergraph TransformationMatrix";
const char* const key_directory_key = "GeoKeyDirectory";
constexpr WORD matrix_tag = 0x85D8;
constexpr WORD raster_type_key = 1025;  // GTRasterTypeGeoKey
constexpr WORD pixel_is_point = 2;

using Matrix = std::array<double, 16>;  // row by row, as the tag holds it

FITAG* tag_of(FIBITMAP* image, const char* key) {
  FITAG* tag = nullptr;
  if (!FreeImage_GetMetadata(FIMD_GEOTIFF, image, key, &tag)) return nullptr;
  return tag;
}

// The tag's values when it holds finite doubles, else none.
std::vector<double> doubles_of(FIBITMAP* image, const char* key) {
  FITAG* tag = tag_of(image, key);
  if (tag == nullptr || FreeImage_GetTagType(tag) != FIDT_DOUBLE) return {};
  const auto* values = static_cast<const double*>(FreeImage_GetTagValue(tag));
  const DWORD count = FreeImage_GetTagCount(tag);
  if (values == nullptr || FreeImage_GetTagLength(tag) < count * sizeof(double)) return {};
  std::vector<double> numbers(values, values + count);
  for (const double number : numbers) {
    if (!std::isfinite(number)) return {};
  }
  return numbers;
}

// Where raster coordinates put a pixel's centre: half a pixel in from its
// corner for PixelIsArea, the default, and on it for PixelIsPoint.
double pixel_centre_offset(FIBITMAP* image) {
  FITAG* tag = tag_of(image, key_directory_key);
  if (tag == nullptr || FreeImage_GetTagType(tag) != FIDT_SHORT) return 0.5;
  const auto* keys = static_cast<const WORD*>(FreeImage_GetTagValue(tag));
  const DWORD count = FreeImage_GetTagCount(tag);
  if (keys == nullptr || count < 4) return 0.5;
  for (DWORD entry = 4; entry + 3 < count; entry += 4) {
    // Key, location (0: the value is in the entry), count, value.
    if (keys[entry] == raster_type_key && keys[entry + 1] == 0) {
      return keys[entry + 3] == pixel_is_point ? 0.0 : 0.5;
    }
  }
  return 0.5;
}

// `turn` in raster coordinates: a result raster position to the source's.
RasterTurn in_raster_coordinates(const RasterTurn& turn, double offset) {
  RasterTurn raster = turn;
  raster.x0 = turn.x0 + offset - offset * (turn.xx + turn.xy);
  raster.y0 = turn.y0 + offset - offset * (turn.yx + turn.yy);
  return raster;
}

Matrix model_transform_of(FIBITMAP* image) {
  const std::vector<double> matrix = doubles_of(image, matrix_key);
  Matrix model{};
  if (matrix.size() == 16) {
    for (std::size_t i = 0; i < 16; ++i) model[i] = matrix[i];
    return model;
  }
  // One tiepoint (I, J, K, X, Y, Z) and a scale (Sx, Sy, Sz): rows run down
  // as northings fall.
  const std::vector<double> tie = doubles_of(image, tiepoints_key);
  const std::vector<double> scale = doubles_of(image, pixel_scale_key);
  model = {scale[0], 0,         0,        tie[3] - tie[0] * scale[0],  //
           0,        -scale[1], 0,        tie[4] + tie[1] * scale[1],  //
           0,        0,         scale[2], tie[5] - tie[2] * scale[2],  //
           0,        0,         0,        1};
  return model;
}

// The source's model transform after the raster turn.
Matrix turned_model(const Matrix& model, const RasterTurn& raster) {
  const Matrix turn = {raster.xx, raster.xy, 0, raster.x0,  //
                       raster.yx, raster.yy, 0, raster.y0,  //
                       0,         0,         1, 0,          //
                       0,         0,         0, 1};
  Matrix both{};
  for (std::size_t row = 0; row < 4; ++row) {
    for (std::size_t column = 0; column < 4; ++column) {
      double sum = 0;
      for (std::size_t k = 0; k < 4; ++k) sum += model[row * 4 + k] * turn[k * 4 + column];
      both[row * 4 + column] = sum;
    }
  }
  return both;
}

void set_doubles(FIBITMAP* image, const char* key, WORD id, const double* values, DWORD count) {
  FITAG* tag = FreeImage_CreateTag();
  if (tag == nullptr) return;
  FreeImage_SetTagKey(tag, key);
  FreeImage_SetTagID(tag, id);
  FreeImage_SetTagType(tag, FIDT_DOUBLE);
  FreeImage_SetTagCount(tag, count);
  FreeImage_SetTagLength(tag, count * static_cast<DWORD>(sizeof(double)));
  FreeImage_SetTagValue(tag, values);
  FreeImage_SetMetadata(FIMD_GEOTIFF, image, key, tag);
  FreeImage_DeleteTag(tag);
}

void remove_tag(FIBITMAP* image, const char* key) {
  FreeImage_SetMetadata(FIMD_GEOTIFF, image, key, nullptr);
}

void remove_placement(FIBITMAP* image) {
  for (const char* key : {pixel_scale_key, tiepoints_key, matrix_key, intergraph_matrix_key}) {
    remove_tag(image, key);
  }
}

}  // namespace

GeoreferenceForm georeference_form(FIBITMAP* image) {
  const bool matrix = tag_of(image, matrix_key) != nullptr;
  const bool tiepoints = tag_of(image, tiepoints_key) != nullptr;
  const bool scale = tag_of(image, pixel_scale_key) != nullptr;
  const bool intergraph = tag_of(image, intergraph_matrix_key) != nullptr;
  if (!matrix && !tiepoints && !scale && !intergraph) return GeoreferenceForm::none;
  if (intergraph) return GeoreferenceForm::unmovable;
  if (matrix) {
    // A matrix beside tiepoints leaves which one holds to the reader.
    const bool alone = !tiepoints && !scale;
    return alone && doubles_of(image, matrix_key).size() == 16 ? GeoreferenceForm::movable
                                                               : GeoreferenceForm::unmovable;
  }
  const std::size_t values = doubles_of(image, tiepoints_key).size();
  if (values == 0 || values % 6 != 0) return GeoreferenceForm::unmovable;
  if (!scale) return GeoreferenceForm::movable;
  return values == 6 && doubles_of(image, pixel_scale_key).size() == 3
             ? GeoreferenceForm::movable
             : GeoreferenceForm::unmovable;
}

void move_georeference(FIBITMAP* source, FIBITMAP* rotated, GeoreferenceForm form,
                       const RasterTurn& turn) {
  if (form == GeoreferenceForm::none) return;
  const RasterTurn raster = in_raster_coordinates(turn, pixel_centre_offset(source));
  RasterTurn forward;
  if (form == GeoreferenceForm::unmovable || !invert_turn(raster, forward)) {
    remove_placement(rotated);
    return;
  }
  const bool tiepoints_alone =
      tag_of(source, matrix_key) == nullptr && tag_of(source, pixel_scale_key) == nullptr;
  if (tiepoints_alone) {
    // Each tiepoint keeps its ground position; its raster position is where
    // that source position went.
    std::vector<double> tiepoints = doubles_of(source, tiepoints_key);
    for (std::size_t i = 0; i + 5 < tiepoints.size(); i += 6) {
      apply_turn(forward, tiepoints[i], tiepoints[i + 1], tiepoints[i], tiepoints[i + 1]);
    }
    FITAG* tag = tag_of(rotated, tiepoints_key);
    const WORD id = tag != nullptr ? FreeImage_GetTagID(tag) : 0x8482;
    set_doubles(rotated, tiepoints_key, id, tiepoints.data(), static_cast<DWORD>(tiepoints.size()));
    return;
  }
  const Matrix model = turned_model(model_transform_of(source), raster);
  remove_placement(rotated);
  set_doubles(rotated, matrix_key, matrix_tag, model.data(), 16);
}
