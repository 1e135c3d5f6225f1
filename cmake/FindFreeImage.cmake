# Finds the FreeImage library, which ships neither a pkg-config file nor a
# CMake package configuration on Debian and Ubuntu.
#
# Provides the imported target FreeImage::FreeImage and sets
# FreeImage_FOUND, FreeImage_VERSION, FreeImage_INCLUDE_DIR and
# FreeImage_LIBRARY.

find_path(FreeImage_INCLUDE_DIR NAMES FreeImage.h)

# Prefer the shared library: security fixes to the system's FreeImage must
# reach the tool without a rebuild.
find_library(FreeImage_LIBRARY
  NAMES ${CMAKE_SHARED_LIBRARY_PREFIX}freeimage${CMAKE_SHARED_LIBRARY_SUFFIX} freeimage)

if(FreeImage_INCLUDE_DIR AND EXISTS "${FreeImage_INCLUDE_DIR}/FreeImage.h")
  file(STRINGS "${FreeImage_INCLUDE_DIR}/FreeImage.h" _freeimage_version_lines
    REGEX "^#define[ \t]+FREEIMAGE_(MAJOR_VERSION|MINOR_VERSION|RELEASE_SERIAL)[ \t]+[0-9]+")
  foreach(_part MAJOR_VERSION MINOR_VERSION RELEASE_SERIAL)
    string(REGEX REPLACE ".*FREEIMAGE_${_part}[ \t]+([0-9]+).*" "\\1"
      _freeimage_${_part} "${_freeimage_version_lines}")
  endforeach()
  set(FreeImage_VERSION
    "${_freeimage_MAJOR_VERSION}.${_freeimage_MINOR_VERSION}.${_freeimage_RELEASE_SERIAL}")
  unset(_freeimage_version_lines)
  unset(_part)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage
  REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIR
  VERSION_VAR FreeImage_VERSION)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
  add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
  set_target_properties(FreeImage::FreeImage PROPERTIES
    IMPORTED_LOCATION "${FreeImage_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIR}")
endif()

mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY)
