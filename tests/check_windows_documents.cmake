# SPDX-License-Identifier: MIT
# The documents of the Windows package, installed under PREFIX, as a Windows
# user opens them:
# - every .txt file has CR LF line ends throughout, its last line included,
#   so that every Notepad shows its lines;
# - every link of a .txt or .html file (Markdown "](target)", HTML
#   href="target") that is not a web address or a place in the same file
#   names a file of the package;
# - every file that readme.txt lists in its table of the folder's contents
#   ("  name.ext   what it is") is there.
file(GLOB_RECURSE documents RELATIVE ${PREFIX} ${PREFIX}/*.txt ${PREFIX}/*.html)
if(NOT documents)
  message(FATAL_ERROR "no .txt or .html file under ${PREFIX}")
endif()
set(faults)

foreach(document IN LISTS documents)
  file(READ ${PREFIX}/${document} text)
  get_filename_component(folder ${PREFIX}/${document} DIRECTORY)
  if(document MATCHES "\\.txt$")
    # file(READ) turns CR LF into LF: the bytes are read as hex, a space
    # after each byte, so that a match cannot straddle two bytes.
    file(READ ${PREFIX}/${document} bytes HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
    string(REPLACE "0d 0a " "" rest "${bytes}")
    if(rest MATCHES "(^| )(0d|0a) " OR NOT bytes MATCHES "0d 0a $")
      list(APPEND faults "${document}: a line that does not end in CR LF")
    endif()
  endif()
  # Square brackets would keep a CMake list from splitting: "](" becomes a
  # word of its own first.
  string(REPLACE "](" " link-to:" text "${text}")
  string(REGEX MATCHALL " link-to:[^)]+\\)|href=\"[^\"]+\"" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^ link-to:|^href=\"|[)\"]$" "" target "${link}")
    string(REGEX REPLACE "#.*$" "" target "${target}")
    if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${folder}/${target})
      list(APPEND faults "${document}: a link to ${target}, which the package does not hold")
    endif()
  endforeach()
endforeach()

file(STRINGS ${PREFIX}/readme.txt table REGEX "^  [A-Za-z0-9_.\\-]+\\\\?[A-Za-z0-9_.\\-]*\\.[a-z]+ ")
if(NOT table)
  list(APPEND faults "readme.txt: no table of the folder's contents")
endif()
foreach(line IN LISTS table)
  string(REGEX REPLACE "^  ([^ ]+) .*$" "\\1" name "${line}")
  string(REPLACE "\\" "/" name "${name}")
  if(NOT EXISTS ${PREFIX}/${name})
    list(APPEND faults "readme.txt: lists ${name}, which the package does not hold")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " report)
  message(FATAL_ERROR "the Windows package's documents:\n  ${report}")
endif()
