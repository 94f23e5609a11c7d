# SPDX-License-Identifier: MIT
# The packages of a release, made by CPack from the install components:
#
#   cpack -G DEB   the three Debian packages zex, libzex1 and libzex-dev, each with its
#                  description, its dependencies, the licence as its copyright file and its
#                  manual pages compressed (configure with -DCMAKE_INSTALL_PREFIX=/usr, so that
#                  the library lands in the multiarch directory)
#   cpack -G ZIP   in a Windows build: one zip with zex.exe, the DLL and its import library, the
#                  static library, the header, zex.pc, the CMake package and the documents
#
# The three packages come from one source and carry the release's version, the program's.

set(CPACK_PACKAGE_NAME zex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the zex developers")
set(ZEX_MAINTAINER "the zex developers <zex@invalid>" CACHE STRING "The packages' maintainer")
set(CPACK_PACKAGE_CONTACT "${ZEX_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # The documents at the top of the zip, beside bin/, lib/ and include/.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT zex)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT zex)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Each package's copyright file: who holds it, and the licence whole.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE ZEX_LICENSE_TEXT)
  foreach(package zex libzex1 libzex-dev)
    file(WRITE ${PROJECT_BINARY_DIR}/copyright/${package}/copyright
      "${package}, part of zex ${PROJECT_VERSION}.\n\nCopyright (c) 2026 the zex developers\n"
      "Licence: MIT\n\n${ZEX_LICENSE_TEXT}")
    install(FILES ${PROJECT_BINARY_DIR}/copyright/${package}/copyright
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zex COMPONENT zex)
  set(CPACK_GENERATOR DEB)
endif()

# Debian: one package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zex libzex1 libzex-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEX_MAINTAINER}")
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

set(CPACK_DEBIAN_LIBZEX-DEV_PACKAGE_NAME libzex-dev)
set(CPACK_DEBIAN_LIBZEX-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBZEX-DEV_DEPENDS libzex1)
set(CPACK_DEBIAN_LIBZEX-DEV_DESCRIPTION "decoders for the legacy ZIP methods (development files)
libzex decodes the compressed data of ZIP members in the legacy methods
Stored, Shrunk, Reduced (factors 1 to 4) and Imploded, and checks their
CRC-32. It is re-entrant: all state lives in a decoder the caller owns.
.
This package holds the header, the static library, the pkg-config file,
the CMake package and the manual page zex.3.")

include(CPack)
