# SPDX-License-Identifier: MIT
# Read by cpack once for each generator it runs (CPACK_GENERATOR is that
# one). The DEB installs everything but the component "licence" (LICENSE),
# and the component "debian" instead: Debian's copyright file, which holds the
# licence, and its changelog.
if(CPACK_GENERATOR STREQUAL "DEB")
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      ${build_dir} lexcrib Unspecified /
      ${build_dir} lexcrib debian /)
endif()
