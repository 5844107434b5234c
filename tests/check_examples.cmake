# SPDX-License-Identifier: MIT
# Runs the sample generator into OUT and compares every file with EXAMPLES.
# RUNNER: the command that runs a built program ("|" between its words), or empty.
string(REPLACE "|" ";" runner "${RUNNER}")
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${runner} ${GENERATOR} ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_sample failed: ${result}")
endif()
foreach(name MBToUni.dat sample.str sample.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${EXAMPLES}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "examples/${name} differs from what make_sample writes; run make_sample examples")
  endif()
endforeach()
