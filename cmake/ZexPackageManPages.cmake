# SPDX-License-Identifier: MIT
# Run by CPack on the staged files before it packages them (CPACK_PRE_BUILD_SCRIPTS): every
# manual page is compressed with gzip -9n (no name, no time stamp, so the same page always gives
# the same bytes), and a page that is only ".so man3/zex.3" becomes a link to the compressed
# zex.3.gz, as Debian's packages lay them out. The Windows zip keeps the pages as they are: links
# and compressed pages mean nothing to most of its readers.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*.[0-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[0-9]/[^/]+$")
foreach(page IN LISTS pages)
  if(IS_SYMLINK "${page}")
    continue()
  endif()
  file(READ "${page}" text)
  get_filename_component(dir "${page}" DIRECTORY)
  get_filename_component(name "${page}" NAME)
  if(text MATCHES "^\\.so man[0-9]/([^\n]+)\n$")
    file(REMOVE "${page}")
    file(CREATE_LINK "${CMAKE_MATCH_1}.gz" "${dir}/${name}.gz" SYMBOLIC)
  else()
    execute_process(COMMAND gzip -9n "${page}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${page}: ${status}")
    endif()
  endif()
endforeach()
