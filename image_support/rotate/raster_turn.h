// Where each pixel of a rotation's result came from: the exact affine map
// from the result's pixels to the source's, as each of the library's two
// rotations lays them out. Pixel (x, y) is counted from the top-left corner,
// its centre at whole coordinates, as the library's own arithmetic has it.
#ifndef TURNPIX_RASTER_TURN_H
#define TURNPIX_RASTER_TURN_H

// source x = xx * x + xy * y + x0, source y = yx * x + yy * y + y0.
struct RasterTurn {
  double xx = 1, xy = 0, x0 = 0;
  double yx = 0, yy = 1, y0 = 0;
};

// The map a result point goes through to land in the source.
void apply_turn(const RasterTurn& turn, double x, double y, double& source_x, double& source_y);

// The inverse map; false where the turn has no inverse.
bool invert_turn(const RasterTurn& turn, RasterTurn& inverse);

// The classic rotation of a width x height image: a quarter turn by copying,
// then three shears onto a grown canvas, whose size it gives too.
RasterTurn classic_turn(unsigned width, unsigned height, double degrees, unsigned& result_width,
                        unsigned& result_height);

// The extended rotation about (x_origin, y_origin) on a canvas of the same size.
RasterTurn extended_turn(double degrees, double x_origin, double y_origin);

#endif
