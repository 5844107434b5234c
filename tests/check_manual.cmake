# SPDX-License-Identifier: MIT
# Checks the manual page with every formatter given: MANDOC (mandoc -T lint,
# down to style messages) and GROFF (groff -man -ww -z). Any message fails.
foreach(check MANDOC GROFF)
  if(NOT ${check})
    continue()
  endif()
  if(check STREQUAL "MANDOC")
    set(command ${MANDOC} -T lint -W style ${PAGE})
  else()
    set(command ${GROFF} -man -ww -z ${PAGE})
  endif()
  execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "${command} reports (status ${status}):\n${out}${err}")
  endif()
endforeach()
