# Prints the size of PROGRAM once stripped, from a stripped copy at COPY made with STRIP:
#   cmake -DPROGRAM=... -DCOPY=... -DSTRIP=... -P cmake/stripped_size.cmake
execute_process(COMMAND "${STRIP}" -o "${COPY}" "${PROGRAM}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${STRIP} could not strip ${PROGRAM}")
endif()
file(SIZE "${COPY}" size)
get_filename_component(name "${PROGRAM}" NAME)
message("${name} stripped: ${size} bytes")
