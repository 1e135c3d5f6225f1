# Sets TURNPIX_HAVE_ROTATE_CLASSIC when the installed FreeImage.h declares
# FreeImage_RotateClassic, and says which call the classic rotation makes.
include(CheckCXXSourceCompiles)

# FreeImage 3.18 dropped FreeImage_RotateClassic. Whether the installed header
# still declares it is a question for the compiler alone: a link probe fails
# for a static library whatever the header says. The probe runs quietly:
# its "Failed" is the normal answer on 3.18 and reads as an error.
set(CMAKE_REQUIRED_INCLUDES "${FreeImage_INCLUDE_DIRS}")
set(CMAKE_REQUIRED_DEFINITIONS ${FreeImage_DEFINITIONS})
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
check_cxx_source_compiles("
  #include <FreeImage.h>
  FIBITMAP* (*probe)(FIBITMAP*, double) = &FreeImage_RotateClassic;
  int main() { return 0; }" TURNPIX_HAVE_ROTATE_CLASSIC)
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
unset(CMAKE_REQUIRED_QUIET)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_INCLUDES)
if(TURNPIX_HAVE_ROTATE_CLASSIC)
  message(STATUS "FreeImage.h declares FreeImage_RotateClassic: the classic rotation calls it")
else()
  message(STATUS "FreeImage.h has no FreeImage_RotateClassic (gone since 3.18): "
    "the classic rotation calls FreeImage_Rotate")
endif()
