# Sets turnpix_build_tests from TURNPIX_BUILD_TESTS: ON needs GoogleTest and
# stops without it, OFF leaves the tests out, and AUTO, the default, builds
# them where GoogleTest is found. So a plain configure builds the tool on a
# machine that has only what building it needs, and tools/setup --tests,
# which asks for ON, never quietly loses the tests.
set(TURNPIX_BUILD_TESTS AUTO CACHE STRING
  "Build the test suite: AUTO (where GoogleTest is found), ON or OFF")
set_property(CACHE TURNPIX_BUILD_TESTS PROPERTY STRINGS AUTO ON OFF)

if(TURNPIX_BUILD_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
  if(GTest_FOUND)
    set(turnpix_build_tests ON)
  else()
    set(turnpix_build_tests OFF)
    message(STATUS "GoogleTest not found: building without the tests "
      "(tools/setup --tests installs what they need; -DTURNPIX_BUILD_TESTS=ON requires them)")
  endif()
elseif(TURNPIX_BUILD_TESTS)
  set(turnpix_build_tests ON)
else()
  set(turnpix_build_tests OFF)
endif()
