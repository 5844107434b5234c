# SPDX-License-Identifier: MIT
list(APPEND LEXCRIB_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_output_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_output_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atomic_output_windows.cpp)
