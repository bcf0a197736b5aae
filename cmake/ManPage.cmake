# SPDX-License-Identifier: MIT
# cmake -P: OUT, the manual page of PROGRAM, from PROGRAM --help and, for a
# program with commands (its help lists them under "Commands:"), each
# command's --help in a section of its own.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${PROGRAM} --help OUTPUT_FILE ${OUT}.help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()
file(STRINGS ${OUT}.help lines)
set(sections "")
set(listing FALSE)
foreach(line IN LISTS lines)
  if(line STREQUAL "Commands:")
    set(listing TRUE)
  elseif(listing AND line MATCHES "^  ([a-z]+)  ")
    set(command ${CMAKE_MATCH_1})
    execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_FILE ${OUT}.${command}.help
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${command} --help failed (${status})")
    endif()
    list(APPEND sections "${NAME} ${command}=${OUT}.${command}.help")
  elseif(listing)
    set(listing FALSE)
  endif()
endforeach()
execute_process(COMMAND ${CONVERTER} ${NAME} ${VERSION} ${SUMMARY} ${OUT} ${OUT}.help ${sections}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the manual page ${OUT} could not be made (${status})")
endif()
