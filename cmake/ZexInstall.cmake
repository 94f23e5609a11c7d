# SPDX-License-Identifier: MIT
# Installs libzex beside the program: the static and the shared library, the header, the API's
# manual page, a pkg-config file and a CMake package, so that a client finds the library either
# with `pkg-config --cflags --libs zex` or with `find_package(zex)`.
#
# Exported targets: zex::zex (the shared library) and zex::zex_static. Both carry the include
# directory. Everything installed is relocatable: zex.pc finds its prefix from where it lies
# (${pcfiledir}), and the CMake package from where its files lie, so `cmake --install --prefix`
# may put it anywhere.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's version is the one its header announces; the build's must agree with it.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/zex/zex.h ZEX_VERSION_LINE REGEX "^#define ZEX_VERSION_STRING ")
string(REGEX REPLACE ".*\"([0-9]+\\.[0-9]+\\.[0-9]+)\".*" "\\1" ZEX_HEADER_VERSION "${ZEX_VERSION_LINE}")
if(NOT DEFINED ZEX_LIBRARY_VERSION)
  set(ZEX_LIBRARY_VERSION ${ZEX_HEADER_VERSION})
elseif(NOT ZEX_LIBRARY_VERSION VERSION_EQUAL ZEX_HEADER_VERSION)
  message(FATAL_ERROR "libzex is built as version ${ZEX_LIBRARY_VERSION}, but zex.h says ${ZEX_HEADER_VERSION}")
endif()

# Clients name the shared library zex::zex and the static one zex::zex_static.
set_target_properties(zex_shared PROPERTIES EXPORT_NAME zex)
set_target_properties(zex_static PROPERTIES EXPORT_NAME zex_static)

# The shared library (libzex.so.1 and its versioned file; on Windows the DLL) is the runtime
# component libzex1; everything a program needs only to be built against the library is
# libzex-dev: the link libzex.so, the static library, the import library and the rest below.
install(TARGETS zex_shared zex_static EXPORT zexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libzex-dev
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libzex1 NAMELINK_COMPONENT libzex-dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libzex1)
install(FILES ${PROJECT_SOURCE_DIR}/include/zex/zex.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zex
  COMPONENT libzex-dev)

# The example program that zex.3 points to, as libzex-dev's documentation.
install(FILES ${PROJECT_SOURCE_DIR}/examples/zexlist.c DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libzex-dev/examples
  COMPONENT libzex-dev)

# On Windows the zip carries the manuals as text instead (cmake/ZexPackage.cmake).
if(NOT WIN32)
  # The manual page, and a one-line page for each function that sends `man zex_decode` to it.
  install(FILES ${PROJECT_SOURCE_DIR}/zex.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libzex-dev)
  foreach(page zex_decoder_size zex_decoder_new zex_decoder_free zex_decode zex_decode_buffer zex_code_text
               zex_version
               # since 1.1
               zex_version_number zex_check_version zex_check_version_ zex_decoder_init zex_decoder_init_
               zex_decoder_set_limit zex_decoder_report zex_stream_open zex_stream_read zex_codepage_by_name
               zex_archive_open_memory zex_archive_open_reader zex_archive_close zex_archive_count zex_archive_entry
               zex_archive_find zex_archive_comment zex_archive_open_member zex_archive_open_raw
               # since 1.2
               zex_code_name zex_method_name zex_codepage_name zex_crc32 zex_decode2 zex_decode_buffer2
               zex_decoder_report2 zex_archive_open_memory2 zex_archive_open_reader2 zex_archive_entry2
               zex_archive_open_member2 zex_archive_open_nested
               zex_archive_salvage_info zex_archive_salvage_summary)
    file(WRITE ${PROJECT_BINARY_DIR}/man3/${page}.3 ".so man3/zex.3\n")
    install(FILES ${PROJECT_BINARY_DIR}/man3/${page}.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT libzex-dev)
  endforeach()
endif()

# pkg-config: the prefix is found from the .pc file's own directory (directories given as
# absolute paths stay as given), so that an install anywhere works. Installed into /usr, as the
# Debian packages are, the prefix is /usr itself: a system's files never move, and the flags stay
# clean (-I/usr/include, which pkg-config then leaves out, not a path through pkgconfig/../..).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZEX_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH ZEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" ZEX_PC_TO_PREFIX "${ZEX_PC_TO_PREFIX}")
  set(ZEX_PC_PREFIX "\${pcfiledir}/${ZEX_PC_TO_PREFIX}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(ZEX_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(ZEX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/zex.pc.in ${PROJECT_BINARY_DIR}/zex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libzex-dev)

# The CMake package: zexConfig.cmake, its version file (any 1.x satisfies a request for 1.y, y not
# greater) and the exported targets.
set(ZEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zex)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zexConfig.cmake INSTALL_DESTINATION ${ZEX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zexConfigVersion.cmake
  VERSION ${ZEX_LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
install(EXPORT zexTargets NAMESPACE zex:: DESTINATION ${ZEX_CMAKE_DIR} COMPONENT libzex-dev)
install(FILES ${PROJECT_BINARY_DIR}/zexConfig.cmake ${PROJECT_BINARY_DIR}/zexConfigVersion.cmake
  DESTINATION ${ZEX_CMAKE_DIR} COMPONENT libzex-dev)
