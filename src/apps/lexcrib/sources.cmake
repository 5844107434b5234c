# SPDX-License-Identifier: MIT
set(LEXCRIB_PROGRAM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/lexcrib.cpp)
