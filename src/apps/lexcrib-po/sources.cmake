# SPDX-License-Identifier: MIT
set(LEXCRIB_PO_PROGRAM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/lexcrib_po.cpp)
