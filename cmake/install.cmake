# SPDX-License-Identifier: MIT
# Installation, laid out as the packages hold it.
#
# Elsewhere than on Windows: the programs in bin/, both manual pages
# (compressed when gzip is found, as Debian wants them) in share/man/man1/,
# and the documents with the licence in share/doc/lexcrib/. Debian's
# copyright file and changelog are the component "debian", which only the DEB
# takes (cmake/cpack_generators.cmake), in place of LICENSE.
#
# On Windows, for the zip a modder downloads: the programs beside a readme
# for users, the licence, the guide and the description of the formats as
# CR LF text files that Notepad opens, the manual pages as HTML (when mandoc
# is found), and the sample to try the tools on in sample\.
#
# The shipped forms are made at build time by cmake/doc_file.cmake into
# shipped/ of the build tree. LEXCRIB_INSTALLED_FILES lists, relative to the
# prefix, every file a full installation makes, for the tests;
# LEXCRIB_INSTALLED_PROGRAM and LEXCRIB_INSTALLED_SAMPLE are where the
# installed lexcrib and the installed sample are, if any.
include(GNUInstallDirs)
find_program(LEXCRIB_GZIP gzip)
find_program(LEXCRIB_MANDOC mandoc)

set(LEXCRIB_SHIPPED_DIR ${PROJECT_BINARY_DIR}/shipped)
set(LEXCRIB_SHIPPED_FILES)

# lexcrib_shipped_doc(NAME MODE IN [DEPENDS file...] [ARGS -Dvar=value...]):
# shipped/NAME made from IN by doc_file.cmake in MODE.
function(lexcrib_shipped_doc name mode in)
  cmake_parse_arguments(PARSE_ARGV 3 doc "" "" "DEPENDS;ARGS")
  set(out ${LEXCRIB_SHIPPED_DIR}/${name})
  set(script ${PROJECT_SOURCE_DIR}/cmake/doc_file.cmake)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DIN=${in} -DOUT=${out} ${doc_ARGS} -P ${script}
    DEPENDS ${in} ${doc_DEPENDS} ${script}
    VERBATIM)
  set(LEXCRIB_SHIPPED_FILES ${LEXCRIB_SHIPPED_FILES} ${out} PARENT_SCOPE)
endfunction()

set(docs ${PROJECT_SOURCE_DIR}/docs)
if(WIN32)
  set(renames "translating.md=translating.txt|formats.md=formats.txt")
  lexcrib_shipped_doc(readme.txt crlf ${PROJECT_SOURCE_DIR}/packaging/windows/readme.txt
                      ARGS -DVERSION=${PROJECT_VERSION})
  lexcrib_shipped_doc(LICENSE.txt crlf ${PROJECT_SOURCE_DIR}/LICENSE)
  lexcrib_shipped_doc(translating.txt crlf ${docs}/translating.md ARGS -DRENAME=${renames})
  lexcrib_shipped_doc(formats.txt crlf ${docs}/formats.md ARGS -DRENAME=${renames})
  set(shipped_names readme.txt LICENSE.txt translating.txt formats.txt)
  if(LEXCRIB_MANDOC)
    lexcrib_shipped_doc(lexcrib.html html ${docs}/lexcrib.1 ARGS -DMANDOC=${LEXCRIB_MANDOC})
    lexcrib_shipped_doc(lexcrib-po.html html ${docs}/lexcrib-po.1 ARGS -DMANDOC=${LEXCRIB_MANDOC})
    list(APPEND shipped_names lexcrib.html lexcrib-po.html)
  else()
    message(STATUS "mandoc not found: the Windows package goes without its manual pages")
  endif()
  install(TARGETS lexcrib lexcrib-po RUNTIME DESTINATION .)
  install(FILES ${LEXCRIB_SHIPPED_FILES} DESTINATION .)
  install(FILES examples/sample.str examples/MBToUni.dat DESTINATION sample)
  set(LEXCRIB_INSTALLED_PROGRAM lexcrib.exe)
  set(LEXCRIB_INSTALLED_SAMPLE sample)
  set(LEXCRIB_INSTALLED_FILES lexcrib.exe lexcrib-po.exe ${shipped_names}
      sample/sample.str sample/MBToUni.dat)
else()
  set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
  set(docdir ${CMAKE_INSTALL_DOCDIR})
  set(pages ${docs}/lexcrib.1 ${docs}/lexcrib-po.1)
  set(page_names lexcrib.1 lexcrib-po.1)
  if(LEXCRIB_GZIP)
    set(pages)
    set(page_names)
    foreach(page lexcrib lexcrib-po)
      lexcrib_shipped_doc(${page}.1.gz gzip ${docs}/${page}.1 ARGS -DGZIP=${LEXCRIB_GZIP})
      list(APPEND pages ${LEXCRIB_SHIPPED_DIR}/${page}.1.gz)
      list(APPEND page_names ${page}.1.gz)
    endforeach()
    lexcrib_shipped_doc(changelog.gz gzip ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                        ARGS -DGZIP=${LEXCRIB_GZIP})
    set(debian_files ${LEXCRIB_SHIPPED_DIR}/changelog.gz)
  else()
    message(STATUS "gzip not found: the manual pages are installed uncompressed, the DEB has no changelog")
  endif()
  lexcrib_shipped_doc(copyright copyright ${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
                      DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                      ARGS -DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND debian_files ${LEXCRIB_SHIPPED_DIR}/copyright)

  install(TARGETS lexcrib lexcrib-po RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${pages} DESTINATION ${man1})
  install(FILES README.md docs/translating.md docs/formats.md DESTINATION ${docdir})
  install(FILES LICENSE DESTINATION ${docdir} COMPONENT licence)
  install(FILES ${debian_files} DESTINATION ${docdir} COMPONENT debian EXCLUDE_FROM_ALL)
  set(LEXCRIB_INSTALLED_PROGRAM ${CMAKE_INSTALL_BINDIR}/lexcrib)
  set(LEXCRIB_INSTALLED_SAMPLE "")
  list(TRANSFORM page_names PREPEND ${man1}/)
  set(LEXCRIB_INSTALLED_FILES ${LEXCRIB_INSTALLED_PROGRAM} ${CMAKE_INSTALL_BINDIR}/lexcrib-po
      ${page_names} ${docdir}/README.md ${docdir}/LICENSE ${docdir}/translating.md
      ${docdir}/formats.md)
endif()

add_custom_target(shipped-docs ALL DEPENDS ${LEXCRIB_SHIPPED_FILES})
# The README's first command builds only run-sample, and its install step
# comes next: so building the sample builds everything installing takes.
add_dependencies(run-sample lexcrib-po shipped-docs)
