# SPDX-License-Identifier: MIT
list(APPEND LEXCRIB_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pofile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/duplicates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linebreak.cpp)
