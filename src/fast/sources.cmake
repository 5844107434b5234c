# SPDX-License-Identifier: MIT
list(APPEND LEXCRIB_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/codeindex.cpp)
