# SPDX-License-Identifier: MIT
# Makes the shipped form of a document from its source IN, as OUT (cmake -P,
# at build time, so that an edit of the source reaches the packages):
#
#   MODE=gzip       compressed as Debian ships manual pages and changelogs:
#                   gzip (GZIP) at its best, without the name and time that
#                   would make two builds differ.
#   MODE=crlf       for Windows' Notepad: CR LF line ends; every NAME=NEW of
#                   RENAME ("|" between) renamed, so that a document names the
#                   files by what they are called in the Windows package, and
#                   @PROJECT_VERSION@ replaced by VERSION.
#   MODE=html       a manual page rendered as one HTML file by mandoc (MANDOC),
#                   which a Windows user opens in the browser.
#   MODE=copyright  Debian's machine-readable copyright file: the header IN
#                   followed by the licence LICENSE, its copyright line taken
#                   into @COPYRIGHT@ of the header and its text indented as a
#                   field's continuation lines.
# A failure stops the build and leaves no OUT behind.
cmake_minimum_required(VERSION 3.20)
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})

function(run_into_out)
  execute_process(COMMAND ${ARGN} INPUT_FILE ${IN} OUTPUT_FILE ${OUT}.part
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUT}.part)
    message(FATAL_ERROR "${ARGV0} on ${IN} failed (${status}): ${err}")
  endif()
  file(RENAME ${OUT}.part ${OUT})
endfunction()

if(MODE STREQUAL "gzip")
  run_into_out(${GZIP} -9nc)
elseif(MODE STREQUAL "html")
  run_into_out(${MANDOC} -T html)
elseif(MODE STREQUAL "crlf")
  file(READ ${IN} text)
  string(REPLACE "|" ";" renames "${RENAME}")
  foreach(rename IN LISTS renames)
    string(REPLACE "=" ";" pair "${rename}")
    list(GET pair 0 name)
    list(GET pair 1 new)
    string(REPLACE "${name}" "${new}" text "${text}")
  endforeach()
  string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${OUT} "${text}")
elseif(MODE STREQUAL "copyright")
  file(READ ${IN} header)
  file(READ ${LICENSE} licence)
  if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
    message(FATAL_ERROR "${LICENSE} has no line \"Copyright (c) ...\" before its text")
  endif()
  set(copyright "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body " ${body}")
  string(REPLACE "@COPYRIGHT@" "${copyright}" header "${header}")
  file(WRITE ${OUT} "${header}${body}\n")
else()
  message(FATAL_ERROR "doc_file.cmake: unknown MODE '${MODE}'")
endif()
