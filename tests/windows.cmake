# SPDX-License-Identifier: MIT
# The tests of a Windows build (mingw-w64, run under Wine through CMAKE_CROSSCOMPILING_EMULATOR).
#
# GoogleTest is built here from its sources (Debian's libgtest-dev puts them in /usr/src/googletest),
# since no Windows build of it is installed. The tests of the library run in full: every test file
# that uses nothing of the program and nothing of the end-to-end runner is compiled into
# zex_library_tests, against the static library. The end-to-end tests that need no POSIX set-up
# run zex.exe through the Windows runner (tools/windows/zex_runner.cpp) in zex_program_tests; libzex_api_test.cpp once more into zex_dll_tests,
# against the DLL through its import library, so that the exported interface itself is what
# is tested. A check of the DLL's export table follows. zextra.exe runs end to end in
# zextra_windows_tests.
set(ZEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
if(NOT EXISTS ${ZEX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "The Windows tests build GoogleTest from its sources; none in ${ZEX_GTEST_SOURCE} "
                      "(Debian: libgtest-dev). To build without the tests, configure with -DZEX_TESTS=OFF.")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZEX_GTEST_SOURCE} googletest EXCLUDE_FROM_ALL)
foreach(lib gtest gtest_main)
  target_compile_options(${lib} PRIVATE -Wno-error)
endforeach()

# A test file belongs to the program when it includes the end-to-end runner, the in-memory archive
# over the platform layer, or anything of the program's floors.
file(GLOB ZEX_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
set(ZEX_LIBRARY_TEST_SOURCES)
foreach(source ${ZEX_TEST_SOURCES})
  file(STRINGS ${source} program_includes
    REGEX "#include \"(tools/(zex_runner|run_checks|memory_archive)|run/|archive/|output/|select/|common/|platform/)")
  if(NOT program_includes)
    list(APPEND ZEX_LIBRARY_TEST_SOURCES ${source})
  endif()
endforeach()
# The slow sweeps (many minutes each under Wine) and the benchmark kernels' test (bench/ is not
# built for Windows) run on POSIX only; the library code they exercise is the same.
list(FILTER ZEX_LIBRARY_TEST_SOURCES EXCLUDE REGEX "/(stream_sweep|zip_archive_truncation|format_limits)_test\\.cpp$")

# The program's tests that run on Windows: the end-to-end tests that need nothing but the runner and
# files made by the archive writer, and the unit tests of the pattern matcher and the output sink.
# The others stay on POSIX, each for what it sets up:
#   command_line_test    a symbolic link, a socket and a directory in the archive's place
#   output_names_test    levels made with POSIX modes and looked at with lstat
#   output_files_test    umask, permission bits, chmod'ed read-only files, hard and symbolic links
#   system_traps_test    FIFOs, devices, sockets, symbolic links, a reader that leaves, umask
#   tools_test           the POSIX runner itself: file-size limits (setrlimit), closing readers
#   damage_sweep_test    runs the program in-process through the POSIX platform layer
#   input_buffer_test, end_record_test, entry_reader_test
#                        the archive read through memory files (memfd_create)
#   platform_test        the POSIX platform layer itself
#   nothing_lost_test    links swapped in a loop, tmpfs mounts, /dev/full, a pseudo-terminal,
#                        umask and modes, sparse files past 4 GiB
# and, in extraction_test, the one test that needs a file-size limit (setrlimit):
set(ZEX_WINDOWS_SKIPPED_TESTS ExtractionBatches.WriteFailureInTheFirstBatchStaysTheStatus)
set(ZEX_WINDOWS_PROGRAM_TESTS comment_test corpus_test extraction_test fuzz_regressions_test listing_test
  output_sink_test pattern_matcher_test)

# Under Wine a Linux path is reached through the drive Z:, whatever the current drive of a run.
if(CMAKE_HOST_UNIX)
  set(ZEX_HOST_DRIVE Z:)
else()
  set(ZEX_HOST_DRIVE "")
endif()

file(GLOB ZEX_TEST_TOOL_SOURCES CONFIGURE_DEPENDS tools/*.cpp)
list(FILTER ZEX_TEST_TOOL_SOURCES EXCLUDE REGEX "/(zex_runner|memory_archive)\\.cpp$")
add_library(zextesttools STATIC ${ZEX_TEST_TOOL_SOURCES} tools/windows/zex_runner.cpp)
target_include_directories(zextesttools PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(zextesttools PUBLIC zexcore gtest)
target_compile_definitions(zextesttools PUBLIC
  ZEX_BINARY="${ZEX_HOST_DRIVE}$<TARGET_FILE:zex>"
  ZEX_CORPUS_DIR="${ZEX_HOST_DRIVE}${CMAKE_CURRENT_SOURCE_DIR}/corpus"
  ZEX_SOURCE_DIR="${ZEX_HOST_DRIVE}${CMAKE_SOURCE_DIR}")

add_executable(zex_library_tests ${ZEX_LIBRARY_TEST_SOURCES})
target_link_libraries(zex_library_tests PRIVATE zextesttools gtest gtest_main)

list(TRANSFORM ZEX_WINDOWS_PROGRAM_TESTS APPEND .cpp)
# With the settlements of names that only Windows has, the console's CR LF made once, and the hidden
# file that a console event ending a run takes away.
add_executable(zex_program_tests ${ZEX_WINDOWS_PROGRAM_TESTS} windows/windows_names_test.cpp
  windows/windows_interrupt_test.cpp)
target_link_libraries(zex_program_tests PRIVATE zextesttools gtest gtest_main)
add_dependencies(zex_program_tests zex)

# zextra.exe end to end: every command, Windows names, binary output, dates and attributes.
add_executable(zextra_windows_tests windows/zextra_windows_test.cpp)
target_link_libraries(zextra_windows_tests PRIVATE zextesttools gtest gtest_main)
target_compile_definitions(zextra_windows_tests PRIVATE ZEXTRA_BINARY="${ZEX_HOST_DRIVE}$<TARGET_FILE:zextra>")
add_dependencies(zextra_windows_tests zextra)

# The API test against the DLL: only the tools it needs, none of which carries the library. The
# corpus reader decodes the records through the format module, which the DLL does not export; the
# test takes that one file of its own.
add_executable(zex_dll_tests libzex_api_test.cpp tools/corpus_reader.cpp tools/sha256.cpp tools/implode_encoder.cpp
  tools/shrink_encoder.cpp tools/test_bytes.cpp tools/zip_writer.cpp ${CMAKE_SOURCE_DIR}/libzex/zip_format.cpp)
target_include_directories(zex_dll_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_compile_definitions(zex_dll_tests PRIVATE ZEX_CORPUS_DIR="${ZEX_HOST_DRIVE}${CMAKE_CURRENT_SOURCE_DIR}/corpus")
target_link_libraries(zex_dll_tests PRIVATE zex_shared gtest gtest_main)
# Wine finds the DLL beside the program, as Windows would.
set_target_properties(zex_dll_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:zex_shared>)

include(GoogleTest)
gtest_discover_tests(zex_library_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
list(JOIN ZEX_WINDOWS_SKIPPED_TESTS ":" ZEX_WINDOWS_SKIPPED_FILTER)
gtest_discover_tests(zex_program_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_FILTER "-${ZEX_WINDOWS_SKIPPED_FILTER}"
  PROPERTIES TIMEOUT 600)
gtest_discover_tests(zextra_windows_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES PROPERTIES TIMEOUT 600)
gtest_discover_tests(zex_dll_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES TEST_PREFIX Dll.
  PROPERTIES TIMEOUT 600)

# The DLL exports the functions of the header and nothing else.
find_program(ZEX_OBJDUMP NAMES ${ZEX_MINGW_TRIPLET}-objdump objdump)
add_test(NAME LibzexDll.ExportsOnlyTheInterface
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/dll_exports_check.sh ${ZEX_OBJDUMP} $<TARGET_FILE:zex_shared>
          ${CMAKE_SOURCE_DIR}/include/zex/zex.h)

# zex.exe -d while a Linux process exchanges a directory level with a symbolic link: nothing lands
# outside. The exchange needs the Linux side (Wine makes no symbolic links), so this runs where the
# build's Windows programs run under Wine.
if(CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME WindowsLinkRace.NoFileLandsOutsideThroughASwappedLevel
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/link_race_check.sh $<TARGET_FILE:zex> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(WindowsLinkRace.NoFileLandsOutsideThroughASwappedLevel PROPERTIES TIMEOUT 300)
  # zextra.exe extract and the links that the Linux side planted, at a level and under a name.
  add_test(NAME ZextraWindowsLinks.NothingIsWrittenThroughALink
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/zextra_links_check.sh $<TARGET_FILE:zextra> ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(ZextraWindowsLinks.NothingIsWrittenThroughALink PROPERTIES TIMEOUT 300)
  # zextra.exe convert on every corpus archive, its output read by Python's zipfile and bsdtar.
  add_test(NAME ZextraWindowsConvert.TheCorpusConvertedIsReadByAUsersTools
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/windows/zextra_convert_check.sh $<TARGET_FILE:zextra>
            ${CMAKE_CURRENT_SOURCE_DIR}/corpus ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(ZextraWindowsConvert.TheCorpusConvertedIsReadByAUsersTools PROPERTIES TIMEOUT 300)
endif()
