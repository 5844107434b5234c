# SPDX-License-Identifier: MIT
# Cross-compiles for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix). Programs are linked statically, so that they
# need no DLL beyond those of Windows itself. When Wine is installed, it runs
# the test programs (ctest) with a Wine prefix of its own in the build tree.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LEXCRIB_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${LEXCRIB_MINGW_PREFIX}-gcc-posix ${LEXCRIB_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${LEXCRIB_MINGW_PREFIX}-g++-posix ${LEXCRIB_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${LEXCRIB_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LEXCRIB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs the Wine loader as /usr/lib/wine/wine64 (the `wine` wrapper
# comes in a package of its own); other systems put wine64 or wine on the PATH.
find_program(LEXCRIB_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
if(LEXCRIB_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
      ${LEXCRIB_WINE})
endif()
