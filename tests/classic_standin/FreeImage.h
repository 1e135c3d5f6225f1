/* The installed FreeImage header, and the classic rotation that FreeImage
   3.18 no longer declares: a stand-in for a FreeImage that still has it. */
#include_next <FreeImage.h>

#ifdef __cplusplus
extern "C" {
#endif
DLL_API FIBITMAP* DLL_CALLCONV FreeImage_RotateClassic(FIBITMAP* dib, double angle);
#ifdef __cplusplus
}
#endif
