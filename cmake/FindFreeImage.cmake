# Finds the FreeImage library, trying in order:
#
#   1. a CMake package configuration, as vcpkg and conan install it
#      (target freeimage::FreeImage);
#   2. pkg-config's module freeimage, which some builds and forks install;
#   3. the header and the library themselves, as Debian and Ubuntu ship them
#      (with neither of the above).
#
# Each honours FreeImage_ROOT and CMAKE_PREFIX_PATH. The shared library is
# preferred, so that security fixes to it reach the tool without a rebuild;
# set FreeImage_USE_STATIC_LIBS to ON for the static one. A static FreeImage
# needs the libraries it was built with: they come from pkg-config where
# there is a module, else from the list below (what Debian's source package
# links with; upstream's own build bundles them all). It also needs
# FREEIMAGE_LIB defined, which the target carries.
#
# Provides the imported target FreeImage::FreeImage and sets FreeImage_FOUND,
# FreeImage_VERSION, FreeImage_INCLUDE_DIRS, FreeImage_DEFINITIONS (for
# compile checks) and FreeImage_STATIC.

option(FreeImage_USE_STATIC_LIBS "Link FreeImage statically" OFF)

# The system libraries a static FreeImage from Debian's source links with.
set(_freeimage_static_modules libjpeg libopenjp2 libpng libraw libtiff-4 libwebpmux OpenEXR zlib)
set(_freeimage_static_fallback jxrglue jpeg openjp2 png16 raw tiff webpmux webp OpenEXR Imath z)

set(_freeimage_how "")
set(FreeImage_STATIC FALSE)
set(FreeImage_DEFINITIONS "")

find_package(freeimage CONFIG QUIET HINTS "${FreeImage_ROOT}")
if(freeimage_FOUND AND TARGET freeimage::FreeImage)
  set(_freeimage_how "CMake package configuration")
  get_target_property(FreeImage_INCLUDE_DIRS freeimage::FreeImage INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(_freeimage_type freeimage::FreeImage TYPE)
  if(_freeimage_type STREQUAL "STATIC_LIBRARY")
    set(FreeImage_STATIC TRUE)
  endif()
  set(FreeImage_LIBRARY freeimage::FreeImage)
endif()

if(NOT _freeimage_how)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    set(_freeimage_pkg_config_path "$ENV{PKG_CONFIG_PATH}")
    if(FreeImage_ROOT)
      set(ENV{PKG_CONFIG_PATH}
        "${FreeImage_ROOT}/lib/pkgconfig:${FreeImage_ROOT}/share/pkgconfig:$ENV{PKG_CONFIG_PATH}")
    endif()
    pkg_check_modules(_freeimage_pc QUIET freeimage)
    set(ENV{PKG_CONFIG_PATH} "${_freeimage_pkg_config_path}")
    if(_freeimage_pc_FOUND)
      set(_freeimage_how "pkg-config")
      set(FreeImage_INCLUDE_DIRS "${_freeimage_pc_INCLUDE_DIRS}")
      if(FreeImage_USE_STATIC_LIBS)
        set(_freeimage_names ${CMAKE_STATIC_LIBRARY_PREFIX}freeimage${CMAKE_STATIC_LIBRARY_SUFFIX})
      else()
        set(_freeimage_names ${CMAKE_SHARED_LIBRARY_PREFIX}freeimage${CMAKE_SHARED_LIBRARY_SUFFIX})
      endif()
      find_library(FreeImage_LIBRARY NAMES ${_freeimage_names}
        HINTS ${_freeimage_pc_LIBRARY_DIRS} ${_freeimage_pc_LIBDIR} NO_DEFAULT_PATH)
      if(FreeImage_USE_STATIC_LIBS)
        set(_freeimage_dependencies ${_freeimage_pc_STATIC_LDFLAGS})
        list(REMOVE_ITEM _freeimage_dependencies -lfreeimage)
      endif()
    endif()
  endif()
endif()

if(NOT _freeimage_how)
  set(_freeimage_how "header and library search")
  find_path(FreeImage_INCLUDE_DIR NAMES FreeImage.h)
  set(FreeImage_INCLUDE_DIRS "${FreeImage_INCLUDE_DIR}")
  if(FreeImage_USE_STATIC_LIBS)
    find_library(FreeImage_LIBRARY
      NAMES ${CMAKE_STATIC_LIBRARY_PREFIX}freeimage${CMAKE_STATIC_LIBRARY_SUFFIX})
  else()
    find_library(FreeImage_LIBRARY
      NAMES ${CMAKE_SHARED_LIBRARY_PREFIX}freeimage${CMAKE_SHARED_LIBRARY_SUFFIX} freeimage)
  endif()
  if(FreeImage_USE_STATIC_LIBS)
    find_package(PkgConfig QUIET)
    if(PKG_CONFIG_FOUND)
      pkg_check_modules(_freeimage_deps QUIET ${_freeimage_static_modules})
    endif()
    find_library(_freeimage_jxrglue NAMES jxrglue)
    if(_freeimage_deps_FOUND)
      set(_freeimage_dependencies ${_freeimage_jxrglue} ${_freeimage_deps_STATIC_LDFLAGS})
    else()
      set(_freeimage_dependencies ${_freeimage_static_fallback})
    endif()
    mark_as_advanced(_freeimage_jxrglue)
  endif()
endif()

if(FreeImage_LIBRARY MATCHES "\\${CMAKE_STATIC_LIBRARY_SUFFIX}$")
  set(FreeImage_STATIC TRUE)
endif()
if(FreeImage_STATIC)
  set(FreeImage_DEFINITIONS -DFREEIMAGE_LIB)
endif()

foreach(_freeimage_dir IN LISTS FreeImage_INCLUDE_DIRS)
  if(EXISTS "${_freeimage_dir}/FreeImage.h")
    file(STRINGS "${_freeimage_dir}/FreeImage.h" _freeimage_version_lines
      REGEX "^#define[ \t]+FREEIMAGE_(MAJOR_VERSION|MINOR_VERSION|RELEASE_SERIAL)[ \t]+[0-9]+")
    foreach(_part MAJOR_VERSION MINOR_VERSION RELEASE_SERIAL)
      string(REGEX REPLACE ".*FREEIMAGE_${_part}[ \t]+([0-9]+).*" "\\1"
        _freeimage_${_part} "${_freeimage_version_lines}")
    endforeach()
    set(FreeImage_VERSION
      "${_freeimage_MAJOR_VERSION}.${_freeimage_MINOR_VERSION}.${_freeimage_RELEASE_SERIAL}")
    break()
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(FreeImage
  REQUIRED_VARS FreeImage_LIBRARY FreeImage_INCLUDE_DIRS
  VERSION_VAR FreeImage_VERSION)

if(FreeImage_FOUND AND NOT TARGET FreeImage::FreeImage)
  if(_freeimage_how STREQUAL "CMake package configuration")
    add_library(FreeImage::FreeImage INTERFACE IMPORTED)
    set_target_properties(FreeImage::FreeImage PROPERTIES
      INTERFACE_LINK_LIBRARIES freeimage::FreeImage)
  else()
    add_library(FreeImage::FreeImage UNKNOWN IMPORTED)
    set_target_properties(FreeImage::FreeImage PROPERTIES
      IMPORTED_LOCATION "${FreeImage_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${FreeImage_INCLUDE_DIRS}")
  endif()
  if(FreeImage_STATIC)
    # FreeImage is C++ inside: a static copy needs the C++ and maths libraries.
    set_property(TARGET FreeImage::FreeImage APPEND PROPERTY
      INTERFACE_LINK_LIBRARIES ${_freeimage_dependencies} stdc++ m)
    set_property(TARGET FreeImage::FreeImage APPEND PROPERTY
      INTERFACE_COMPILE_DEFINITIONS FREEIMAGE_LIB)
  endif()
  if(NOT FreeImage_FIND_QUIETLY)
    set(_freeimage_kind "shared")
    if(FreeImage_STATIC)
      set(_freeimage_kind "static")
    endif()
    message(STATUS "FreeImage ${FreeImage_VERSION}, ${_freeimage_kind}, found by "
      "${_freeimage_how}: ${FreeImage_LIBRARY}")
  endif()
endif()

mark_as_advanced(FreeImage_INCLUDE_DIR FreeImage_LIBRARY)
