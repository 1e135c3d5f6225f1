#include "image_support.h"

#if TURNPIX_PROVIDE_ROTATE_CLASSIC
FIBITMAP* FreeImage_RotateClassic(FIBITMAP* dib, double angle) {
  return FreeImage_Rotate(dib, angle, nullptr);
}
#endif
