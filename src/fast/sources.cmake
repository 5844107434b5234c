# SPDX-License-Identifier: MIT
list(APPEND LEXCRIB_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/codeindex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chunks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/early_sync.cpp)
