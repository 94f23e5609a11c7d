# SPDX-License-Identifier: MIT
# The packages of a release, made by CPack from the install components:
#
#   cpack -G DEB   the three Debian packages zex, libzex1 and libzex-dev, each with its
#                  description, its dependencies, the licence as its copyright file and its
#                  manual pages compressed (configure with -DCMAKE_INSTALL_PREFIX=/usr, so that
#                  the library lands in the multiarch directory)
#   cpack -G ZIP   in a Windows build: one zip with zex.exe, zextra.exe, the DLL and its import library, the
#                  static library, the header, zex.pc, the CMake package and the documents
#
# The three packages come from one source and carry one version: the release's, which is the
# library's (the program keeps the version its banner shows), with a Debian revision: 1.2.0-1.

set(CPACK_PACKAGE_NAME zex)
set(CPACK_PACKAGE_VERSION ${ZEX_LIBRARY_VERSION})
set(CPACK_PACKAGE_VENDOR "the zex developers")
set(ZEX_MAINTAINER "zex developers <dev@zex.local>" CACHE STRING "The packages' maintainer: name <address>")
set(ZEX_HOMEPAGE "https://zex.local/" CACHE STRING "The project's home page, for the packages' Homepage field")
set(ZEX_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the packages (the part after the '-')")
set(CPACK_PACKAGE_CONTACT "${ZEX_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ZEX_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The documents at the top of the zip, beside bin/, lib/ and include/.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT zex)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT zex)
  # The manuals as plain text that any Windows reader shows (zex.txt, zextra.txt, zex-library.txt),
  # rendered from the roff pages by the build machine's man (groff), instead of roff pages and
  # one-line pointer pages that mean nothing there.
  find_program(ZEX_MAN_PROGRAM man)
  if(NOT ZEX_MAN_PROGRAM)
    message(FATAL_ERROR "the Windows zip carries the manuals as text, made with man (Debian: man-db)")
  endif()
  foreach(page zex.1 zextra/zextra.1 zex.3)
    get_filename_component(text ${page} NAME)
    string(REPLACE ".1" ".txt" text ${text})
    string(REPLACE ".3" "-library.txt" text ${text})
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/manuals/${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/manuals
      COMMAND sh -c "MANWIDTH=80 LC_ALL=C.UTF-8 \"$0\" -E ascii -P cat -l \"$1\" > \"$2\""
        ${ZEX_MAN_PROGRAM} ${PROJECT_SOURCE_DIR}/${page} ${PROJECT_BINARY_DIR}/manuals/${text}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
    list(APPEND ZEX_MANUAL_TEXTS ${PROJECT_BINARY_DIR}/manuals/${text})
  endforeach()
  add_custom_target(zex_manual_texts ALL DEPENDS ${ZEX_MANUAL_TEXTS})
  install(FILES ${ZEX_MANUAL_TEXTS} DESTINATION . COMPONENT zex)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Each package's copyright file: who holds it, and the licence whole.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE ZEX_LICENSE_TEXT)
  # Each package's Debian changelog (the packaging's own history: one entry per revision), and
  # the program's upstream changelog under the name Debian gives it, both compressed with gzip -9n
  # so that the same source gives the same bytes. The entry's date is SOURCE_DATE_EPOCH's when
  # that is set, else the release's.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND date -u -R -d @$ENV{SOURCE_DATE_EPOCH} OUTPUT_VARIABLE ZEX_PACKAGE_DATE
      OUTPUT_STRIP_TRAILING_WHITESPACE)
  else()
    set(ZEX_PACKAGE_DATE "Sun, 03 Jan 2027 00:00:00 +0000")
  endif()
  find_program(ZEX_GZIP gzip REQUIRED)
  foreach(package zex libzex1 libzex-dev)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian
      "${package} (${ZEX_LIBRARY_VERSION}-${ZEX_DEBIAN_REVISION}) unstable; urgency=medium\n\n"
      "  * Release ${ZEX_LIBRARY_VERSION} of zex and libzex, packaged with CPack; the\n"
      "    changes are in /usr/share/doc/zex/changelog.gz.\n\n"
      " -- ${ZEX_MAINTAINER}  ${ZEX_PACKAGE_DATE}\n")
    execute_process(COMMAND ${ZEX_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian)
    install(FILES ${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_BINARY_DIR}/debian/zex/changelog COPYONLY)
  execute_process(COMMAND ${ZEX_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/zex/changelog)
  install(FILES ${PROJECT_BINARY_DIR}/debian/zex/changelog.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zex
    COMPONENT zex)
  foreach(package zex libzex1 libzex-dev)
    file(WRITE ${PROJECT_BINARY_DIR}/copyright/${package}/copyright
      "${package}, part of zex ${PROJECT_VERSION}.\n\nCopyright (c) 2026 the zex developers\n"
      "Licence: MIT\n\n${ZEX_LICENSE_TEXT}")
    install(FILES ${PROJECT_BINARY_DIR}/copyright/${package}/copyright
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zex COMPONENT zex)
  set(CPACK_GENERATOR DEB)
endif()

# Debian: one package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zex libzex1 libzex-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZEX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZEX_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies (the C and C++ libraries) found by dpkg-shlibdeps from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Manual pages are compressed, and a page that only sends the reader to zex.3 becomes a link.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ZexPackageManPages.cmake)

set(CPACK_DEBIAN_ZEX_PACKAGE_NAME zex)
set(CPACK_DEBIAN_ZEX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_ZEX_DESCRIPTION "extractor for ZIP archives made by the old MS-DOS archivers
zex extracts, tests and lists ZIP archives made by the old MS-DOS archivers,
and decodes their legacy methods: Stored, Shrunk, Reduced (factors 1 to 4)
and Imploded, checking every member's CRC-32. It behaves as the DOS program
of the same version: the same options, patterns, messages, output names and
exit statuses, so batch scripts can rely on it. Files get the members' dates
and read-only attributes. It writes only regular files inside the current
directory and never follows a symbolic link.")

set(CPACK_DEBIAN_LIBZEX1_PACKAGE_NAME libzex1)
set(CPACK_DEBIAN_LIBZEX1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBZEX1_DESCRIPTION "decoders for the legacy ZIP methods (shared library)
libzex decodes the compressed data of ZIP members in the legacy methods
Stored, Shrunk, Reduced (factors 1 to 4) and Imploded, and checks their
CRC-32. It is re-entrant: all state lives in a decoder the caller owns.
.
This package holds the shared library.")
# The shlibs file tells packages built against libzex.so.1 which libzex1 they need (only libzex1
# holds a shared library).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is refreshed by dpkg's ldconfig trigger, as Debian's libraries do it, not by
# maintainer scripts that call ldconfig (CPack's default); the scripts given in its place do
# nothing. configure_file gives them names that CPack takes for what they are.
foreach(script triggers postinst postrm)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/libzex1.${script} ${PROJECT_BINARY_DIR}/debian/libzex1/${script}
    COPYONLY)
  list(APPEND CPACK_DEBIAN_LIBZEX1_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/libzex1/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBZEX-DEV_PACKAGE_NAME libzex-dev)
set(CPACK_DEBIAN_LIBZEX-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBZEX-DEV_DEPENDS libzex1)
set(CPACK_DEBIAN_LIBZEX-DEV_DESCRIPTION "decoders for the legacy ZIP methods (development files)
libzex decodes the compressed data of ZIP members in the legacy methods
Stored, Shrunk, Reduced (factors 1 to 4) and Imploded, and checks their
CRC-32. It is re-entrant: all state lives in a decoder the caller owns.
.
This package holds the header, the static library, the pkg-config file,
the CMake package, the manual page zex.3 and the example program.")

include(CPack)
