# SPDX-License-Identifier: MIT
# Installs the build tree BUILD into the staging prefix PREFIX, checks that
# exactly the files in FILES ("|" between them, relative to the prefix) are
# installed, then runs the installed PROGRAM (relative to the prefix) on the
# shipped sample in EXAMPLES: export and creation must give the sample's bytes.
# SAMPLE, when given, is the folder of the installation (relative to the
# prefix) that holds a copy of the sample: the run starts from that copy.
# RUNNER: the command that runs a built program ("|" between its words), or empty.
string(REPLACE "|" ";" runner "${RUNNER}")
string(REPLACE "|" ";" expected "${FILES}")
list(SORT expected)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --config ${CONFIG}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

set(work ${PREFIX}-sample)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(sample ${EXAMPLES})
if(SAMPLE)
  set(sample ${PREFIX}/${SAMPLE})
endif()
file(COPY ${sample}/MBToUni.dat ${sample}/sample.str DESTINATION ${work})

function(run_installed letter)
  execute_process(COMMAND ${runner} ${PREFIX}/${PROGRAM} ${work}/sample ${letter}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installed lexcrib ${letter} ended with ${status}:\n${out}")
  endif()
endfunction()

function(expect_same name)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${work}/${name} ${EXAMPLES}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name} from the installed program differs from examples/${name}")
  endif()
endfunction()

run_installed(x)
expect_same(sample.txt)
file(REMOVE ${work}/sample.str)
run_installed(c)
expect_same(sample.str)
file(REMOVE_RECURSE ${work})
