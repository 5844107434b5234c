# SPDX-License-Identifier: MIT
# Fails when groff reports anything about the man page PAGE (GROFF: groff).
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE messages OUTPUT_VARIABLE output)
if(NOT status EQUAL 0 OR NOT messages STREQUAL "" OR NOT output STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE}: status ${status}\n${messages}${output}")
endif()
