# SPDX-License-Identifier: MIT
set(LEXCRIB_PO_PROGRAM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lexcrib_po.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export.cpp
  ${CMAKE_CURRENT_LIST_DIR}/po_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/check.cpp)
