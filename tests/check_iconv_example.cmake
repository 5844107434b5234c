# SPDX-License-Identifier: MIT
# Runs the iconv example of the document DOC (a manual page or a Markdown
# guide: its lines that begin with "iconv " or "printf ", in order) with sh in
# the folder WORK, where data/texts.txt is a copy of the exported sample
# EXAMPLES/sample.txt: converting it to UTF-8 and back must give the file
# byte for byte, so that lexcrib reads it again.
file(STRINGS ${DOC} commands REGEX "^(iconv|printf) ")
if(NOT commands)
  message(FATAL_ERROR "${DOC} has no iconv example")
endif()
if(DOC MATCHES "\\.1$")
  list(TRANSFORM commands REPLACE "\\\\-" "-")
  list(TRANSFORM commands REPLACE "\\\\e" "\\\\")
endif()
list(JOIN commands "\n" script)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data)
file(COPY ${EXAMPLES}/sample.txt DESTINATION ${WORK}/data)
file(RENAME ${WORK}/data/sample.txt ${WORK}/data/texts.txt)
execute_process(COMMAND sh -e -c "${script}" WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example of ${DOC} failed (${status}):\n${script}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/data/texts.txt
                        ${EXAMPLES}/sample.txt RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "after the example of ${DOC}, data/texts.txt differs from the export:\n${script}")
endif()
file(REMOVE_RECURSE ${WORK})
