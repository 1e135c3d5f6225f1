// The library's rotations go by bit depth, not by what the pixels mean: they
// blend palette indices, read them as grey levels, take float samples for
// bytes, and decline 4-bit images outright. This decides, before a rotation,
// what it can turn faithfully as it is, what must first be expanded without
// loss, and what it cannot turn at all.
#ifndef TURNPIX_ROTATION_PLAN_H
#define TURNPIX_ROTATION_PLAN_H

#include <FreeImage.h>

#include <cstdint>

enum class RotationStep {
  rotate_as_is,
  expand_to_grey,     // 1-, 4- or 8-bit grey levels as 8-bit min-is-black grey
  expand_to_palette,  // 1- or 4-bit palette as an 8-bit palette, transparency kept
  expand_to_rgb,      // a palette as 24-bit colour
  expand_to_rgba,     // a transparent palette as 32-bit colour with alpha
  refuse,             // the function would misread this image type
  refuse_angle,       // the function turns this image type by quarter turns only
};

struct RotationPlan {
  RotationStep step = RotationStep::rotate_as_is;
  unsigned target_bits = 0;  // the depth an expansion gives
  unsigned source_bits = 0;  // the image's own depth
};

// `classic` chooses the classic rotation (else the extended one).
RotationPlan plan_rotation(FIBITMAP* image, bool classic, std::int32_t angle);

// The expanded copy that `step` asks for, a new image the caller releases; or
// a null handle when there is no memory for it.
FIBITMAP* expand_for_rotation(FIBITMAP* image, RotationStep step);

// What the image is, for messages: "palette", "greyscale", "min-is-white
// greyscale", or for other image types "float greyscale", "RGB", "float RGBA"
// and the like.
const char* image_kind(FIBITMAP* image);

#endif
