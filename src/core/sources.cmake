# SPDX-License-Identifier: MIT
list(APPEND LEXCRIB_LIBRARY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/lbfileio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker_batch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker_codepage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strmaker_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strfile_text_out.cpp)
