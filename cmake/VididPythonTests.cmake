# SPDX-License-Identifier: MIT
# Test groups in Python's unittest, one ctest test a group (PREFIX.Group runs
# MODULE.Group in the calling folder, labelled PREFIX). Each of PROGRAMS must
# be found and each of IMPORTS import under PYTHON; without them each group
# still shows in ctest, as skipped with WHY (@MISSING@ names what is missing).
#
# vidid_python_test_groups(PREFIX name MODULE module PYTHON interpreter
#   GROUPS group... [PROGRAMS name...] [IMPORTS module...] WHY text
#   ENVIRONMENT VAR=value...)
function(vidid_python_test_groups)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX;MODULE;PYTHON;WHY"
                        "GROUPS;PROGRAMS;IMPORTS;ENVIRONMENT")
  set(missing "")
  foreach(program IN LISTS arg_PROGRAMS)
    find_program(VIDID_PROGRAM_${program} ${program} PATHS /usr/sbin /sbin)
    if(NOT VIDID_PROGRAM_${program})
      list(APPEND missing "${program}")
    endif()
  endforeach()
  foreach(module IN LISTS arg_IMPORTS)
    execute_process(COMMAND ${arg_PYTHON} -c "import ${module}" RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      list(APPEND missing "${module} under ${arg_PYTHON}")
    endif()
  endforeach()
  set(command ${arg_PYTHON} -m unittest -v)
  set(skip "")
  if(missing)
    list(JOIN missing " and " missing)
    string(REPLACE "@MISSING@" "${missing}" why "${arg_WHY}")
    message(WARNING "${why}; until then ctest skips them")
    set(command sh -c "echo \"skipped: $1\" && exit 77" sh "${why}")
    set(skip SKIP_RETURN_CODE 77)
  endif()
  foreach(group IN LISTS arg_GROUPS)
    add_test(NAME ${arg_PREFIX}.${group} COMMAND ${command} ${arg_MODULE}.${group}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${arg_PREFIX}.${group} PROPERTIES LABELS ${arg_PREFIX} TIMEOUT 300 ${skip}
                         ENVIRONMENT "${arg_ENVIRONMENT};PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endfunction()
