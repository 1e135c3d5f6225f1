// Exports FreeImage_RotateClassic as FreeImage before 3.18 did, by forwarding
// to the call that replaced it.
#include <FreeImage.h>

extern "C" FIBITMAP* DLL_CALLCONV FreeImage_RotateClassic(FIBITMAP* dib, double angle) {
  return FreeImage_Rotate(dib, angle, nullptr);
}
