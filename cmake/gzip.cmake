# cmake -DFROM=FILE -DTO=FILE.gz -P gzip.cmake: compresses FROM into TO with
# no name or time in the gzip header (gzip -9n), so the bytes depend on the
# content alone.
find_program(GZIP gzip REQUIRED)
get_filename_component(directory "${TO}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
execute_process(COMMAND "${GZIP}" -9 -n -c "${FROM}" OUTPUT_FILE "${TO}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${FROM}")
endif()
