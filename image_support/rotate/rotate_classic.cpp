#include "image_support.h"

FIBITMAP* rotate_classic(FIBITMAP* dib, double angle) {
#if TURNPIX_HAVE_ROTATE_CLASSIC
  return FreeImage_RotateClassic(dib, angle);
#else
  return FreeImage_Rotate(dib, angle, nullptr);
#endif
}
