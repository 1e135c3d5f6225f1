#include "raster_turn.h"

#include <cmath>
#include <utility>

namespace {

constexpr double library_pi = 3.1415926535897932384626433832795;

// `second` after `first`.
RasterTurn then(const RasterTurn& first, const RasterTurn& second) {
  RasterTurn both;
  both.xx = second.xx * first.xx + second.xy * first.yx;
  both.xy = second.xx * first.xy + second.xy * first.yy;
  both.x0 = second.xx * first.x0 + second.xy * first.y0 + second.x0;
  both.yx = second.yx * first.xx + second.yy * first.yx;
  both.yy = second.yx * first.xy + second.yy * first.yy;
  both.y0 = second.yx * first.x0 + second.yy * first.y0 + second.y0;
  return both;
}

RasterTurn affine(double xx, double xy, double x0, double yx, double yy, double y0) {
  RasterTurn turn;
  turn.xx = xx;
  turn.xy = xy;
  turn.x0 = x0;
  turn.yx = yx;
  turn.yy = yy;
  turn.y0 = y0;
  return turn;
}

// The library's rounding of a canvas size, matched rather than mended.
unsigned library_rounding(double size) {
  return static_cast<unsigned>(size + 0.5);  // NOLINT(bugprone-incorrect-roundings)
}

// Cosine and sine with quarter turns exact.
void cos_and_sin(double degrees, double& cosine, double& sine) {
  const double turns = std::fmod(degrees, 360.0);
  if (std::fmod(turns, 90.0) == 0) {
    const int quarter = (static_cast<int>(turns / 90) % 4 + 4) % 4;
    const double cosines[4] = {1, 0, -1, 0};
    const double sines[4] = {0, 1, 0, -1};
    cosine = cosines[quarter];
    sine = sines[quarter];
    return;
  }
  cosine = std::cos(turns * library_pi / 180);
  sine = std::sin(turns * library_pi / 180);
}

// Where the classic rotation puts each source pixel. Its arithmetic works on
// bottom-up rows and turns by the negated angle; each shear moves a row or
// column by its offset, whole pixels plus a blend of the fraction, which
// moves a point by exactly the offset.
RasterTurn classic_forward(unsigned width, unsigned height, double degrees, unsigned& result_width,
                           unsigned& result_height) {
  double angle = -degrees;
  while (angle >= 360) angle -= 360;
  while (angle < 0) angle += 360;
  RasterTurn forward;
  unsigned w = width;
  unsigned h = height;
  const double right = static_cast<double>(width) - 1;
  const double bottom = static_cast<double>(height) - 1;
  if (angle > 45 && angle <= 135) {  // a quarter turn clockwise
    forward = affine(0, -1, bottom, 1, 0, 0);
    std::swap(w, h);
    angle -= 90;
  } else if (angle > 135 && angle <= 225) {
    forward = affine(-1, 0, right, 0, -1, bottom);
    angle -= 180;
  } else if (angle > 225 && angle <= 315) {  // a quarter turn counter-clockwise
    forward = affine(0, 1, 0, -1, 0, right);
    std::swap(w, h);
    angle -= 270;
  }
  result_width = w;
  result_height = h;
  if (angle == 0) return forward;

  const double radians = angle * library_pi / 180;
  const double sine = std::sin(radians);
  const double tangent = std::tan(radians / 2);
  const double cosine = std::cos(radians);
  const double wd = w;
  const double hd = h;
  forward = then(forward, affine(1, 0, 0, 0, -1, hd - 1));  // to bottom-up rows
  const double shear_1 = tangent >= 0 ? 0.5 * tangent : (0.5 - hd) * tangent;
  forward = then(forward, affine(1, tangent, shear_1, 0, 1, 0));
  const auto width_2 = w + library_rounding(hd * std::fabs(tangent));
  const auto height_2 = library_rounding(wd * std::fabs(sine) + hd * cosine) + 1;
  const double shear_2 = sine > 0 ? (wd - 1) * sine : -sine * (wd - width_2);
  forward = then(forward, affine(1, 0, 0, -sine, 1, shear_2));
  const auto width_3 = library_rounding(hd * std::fabs(sine) + wd * cosine) + 1;
  const double shear_3 =
      sine >= 0 ? (wd - 1) * sine * -tangent : tangent * ((wd - 1) * -sine + (1.0 - height_2));
  forward = then(forward, affine(1, tangent, shear_3, 0, 1, 0));
  forward = then(forward, affine(1, 0, 0, 0, -1, static_cast<double>(height_2) - 1));
  result_width = width_3;
  result_height = height_2;
  return forward;
}

}  // namespace

void apply_turn(const RasterTurn& turn, double x, double y, double& source_x, double& source_y) {
  source_x = turn.xx * x + turn.xy * y + turn.x0;
  source_y = turn.yx * x + turn.yy * y + turn.y0;
}

bool invert_turn(const RasterTurn& turn, RasterTurn& inverse) {
  const double determinant = turn.xx * turn.yy - turn.xy * turn.yx;
  if (determinant == 0 || !std::isfinite(determinant)) return false;
  inverse.xx = turn.yy / determinant;
  inverse.xy = -turn.xy / determinant;
  inverse.yx = -turn.yx / determinant;
  inverse.yy = turn.xx / determinant;
  inverse.x0 = -(inverse.xx * turn.x0 + inverse.xy * turn.y0);
  inverse.y0 = -(inverse.yx * turn.x0 + inverse.yy * turn.y0);
  return true;
}

RasterTurn classic_turn(unsigned width, unsigned height, double degrees, unsigned& result_width,
                        unsigned& result_height) {
  const RasterTurn forward = classic_forward(width, height, degrees, result_width, result_height);
  RasterTurn back;
  invert_turn(forward, back);  // rotations and shears always invert
  return back;
}

RasterTurn extended_turn(double degrees, double x_origin, double y_origin) {
  double cosine = 1;
  double sine = 0;
  cos_and_sin(degrees, cosine, sine);
  // Counter-clockwise on the screen, whose rows run down.
  return affine(cosine, -sine, x_origin - cosine * x_origin + sine * y_origin, sine, cosine,
                y_origin - sine * x_origin - cosine * y_origin);
}
