# SPDX-License-Identifier: MIT
# The manual pages in DOCS and the Debian changelog CHANGELOG agree with the
# project's VERSION and with each other: both pages carry the version and the
# same date (a date of the calendar's form), each names the other and the
# guides under SEE ALSO, and the changelog's latest entry is this version.
set(faults)

set(dates)
foreach(page lexcrib lexcrib-po)
  string(TOUPPER ${page} title)
  file(STRINGS ${DOCS}/${page}.1 header REGEX "^\\.TH ")
  set(date "[0-9][0-9][0-9][0-9]-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])")
  if(header MATCHES "^\\.TH ${title} 1 (${date}) \"lexcrib ${VERSION}\" ")
    list(APPEND dates ${CMAKE_MATCH_1})
  else()
    list(APPEND faults "${page}.1: its .TH line has no date or not \"lexcrib ${VERSION}\": ${header}")
  endif()
endforeach()
list(REMOVE_DUPLICATES dates)
list(LENGTH dates count)
if(count GREATER 1)
  list(JOIN dates " and " shown)
  list(APPEND faults "the manual pages have different dates: ${shown}")
endif()

# page | what its SEE ALSO section must name
set(references
  "lexcrib|.BR lexcrib-po (1)"
  "lexcrib|translating.md"
  "lexcrib|formats.md"
  "lexcrib-po|.BR lexcrib (1)"
  "lexcrib-po|translating.md")
foreach(row IN LISTS references)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 page)
  list(GET row 1 name)
  file(READ ${DOCS}/${page}.1 text)
  string(FIND "${text}" "\n.SH SEE ALSO\n" start)
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 see_also)
  string(REGEX REPLACE "\n\\.SH [^\n]*\n.*$" "" see_also "${see_also}")
  string(FIND "${see_also}" "${name}" found)
  if(start EQUAL 0 OR found EQUAL -1)
    list(APPEND faults "${page}.1: SEE ALSO does not name ${name}")
  endif()
endforeach()

file(STRINGS ${CHANGELOG} latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^lexcrib \\(${VERSION}\\) ")
  list(APPEND faults "the changelog's latest entry is not lexcrib ${VERSION}: ${latest}")
endif()

if(faults)
  list(JOIN faults "\n  " report)
  message(FATAL_ERROR "the pages and the changelog disagree:\n  ${report}")
endif()
