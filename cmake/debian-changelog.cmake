# cmake -DNEWS=NEWS.md -DVERSION=X.Y.Z -DMAINTAINER="NAME <ADDRESS>" -DTO=changelog.gz
#       [-DSOURCE_DATE=SECONDS] -P debian-changelog.cmake
#
# Writes NEWS.md's section for VERSION as a Debian changelog, the form a
# native package's changelog.gz takes, dated by the commit (SOURCE_DATE) and
# compressed with no name or time in the gzip header.
file(STRINGS "${NEWS}" lines)
set(entry "turnpix (${VERSION}) unstable; urgency=medium\n\n")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^## ")
    if(line STREQUAL "## ${VERSION}")
      set(inside TRUE)
    else()
      set(inside FALSE)
    endif()
  elseif(inside AND line MATCHES "^- (.*)")
    string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
  elseif(inside AND line MATCHES "^  +(.*)")
    string(APPEND entry "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(SOURCE_DATE)
  set(ENV{SOURCE_DATE_EPOCH} "${SOURCE_DATE}")
endif()
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(REPLACE "`" "" entry "${entry}")
string(APPEND entry "\n -- ${MAINTAINER}  ${date}\n")
get_filename_component(directory "${TO}" DIRECTORY)
file(WRITE "${directory}/changelog" "${entry}")
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND "${GZIP}" -9 -n -c "${directory}/changelog" OUTPUT_FILE "${TO}"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${directory}/changelog")
endif()
