// A GeoTIFF georeference, which ties raster positions to places on the
// ground, moved with the pixels of a rotation so that every feature keeps
// its place. The library carries the tags as they are, which after a turn
// put every feature somewhere else.
#ifndef TURNPIX_GEOREFERENCE_H
#define TURNPIX_GEOREFERENCE_H

#include <FreeImage.h>

#include "raster_turn.h"

enum class GeoreferenceForm {
  none,     // no tiepoint, scale or matrix
  movable,  // one tiepoint and a scale, a transformation matrix, or tiepoints alone
  unmovable,
};

GeoreferenceForm georeference_form(FIBITMAP* image);

// Gives `rotated`, which carries the source's metadata, the georeference
// that maps its pixels where the source's mapped them: `form` is the
// source's georeference_form, and `turn` takes each result pixel to the
// source pixel it came from. A matrix or a tiepoint with
// a scale becomes a transformation matrix; tiepoints alone keep their places
// on the ground and move in the raster. An unmovable form is left out; the
// geokeys stay as they are.
void move_georeference(FIBITMAP* source, FIBITMAP* rotated, GeoreferenceForm form,
                       const RasterTurn& turn);

#endif
