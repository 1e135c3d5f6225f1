# Sets TURNPIX_HAVE_ROTATE_CLASSIC when the installed FreeImage.h declares
# FreeImage_RotateClassic.
include(CheckCXXSourceCompiles)

# FreeImage 3.18 dropped FreeImage_RotateClassic. Whether the installed header
# still declares it is a question for the compiler alone: a link probe fails
# for a static library whatever the header says.
set(CMAKE_REQUIRED_INCLUDES "${FreeImage_INCLUDE_DIRS}")
set(CMAKE_REQUIRED_DEFINITIONS ${FreeImage_DEFINITIONS})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles("
  #include <FreeImage.h>
  FIBITMAP* (*probe)(FIBITMAP*, double) = &FreeImage_RotateClassic;
  int main() { return 0; }" TURNPIX_HAVE_ROTATE_CLASSIC)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_INCLUDES)
