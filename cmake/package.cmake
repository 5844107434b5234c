# SPDX-License-Identifier: MIT
# Packages, made by cpack in a build tree: -G DEB or -G TGZ elsewhere than on
# Windows, -G ZIP in the Windows build. Each holds what installing makes
# (cmake/install.cmake); the DEB takes Debian's copyright file and changelog
# in place of LICENSE (cmake/cpack_generators.cmake) and passes lintian.
set(CPACK_PACKAGE_NAME lexcrib)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "lexcrib")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert Gravemoor string tables (STR) to and from UTF-16 text files")
set(CPACK_PACKAGE_CONTACT "lexcrib maintainers <lexcrib@users.noreply.github.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lexcrib-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# The summary above is the first line; these are the lines after it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
lexcrib turns the binary string tables (.str files) of the game Gravemoor
into UTF-16 text files with one entry a line, which any editor can change,
and those text files back into STR files that the game reads.

lexcrib-po, the translator's companion, writes a table as a PO template for
Poedit, Weblate and gettext's tools, checks a translation (its parameters,
the characters of the game's code page, the entry count) and imports it
back into a string table.
]])
find_program(LEXCRIB_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LEXCRIB_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
