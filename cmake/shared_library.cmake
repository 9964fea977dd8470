# At configure time: the SONAME a shared library is loaded by, and the Debian package that ships it.

# Sets <out> to the SONAME recorded in the shared library <file> (e.g. "libgit2.so.1.5").
function(plim_library_soname out file)
  find_program(PLIM_OBJDUMP NAMES ${CMAKE_OBJDUMP} objdump REQUIRED)
  execute_process(COMMAND ${PLIM_OBJDUMP} -p ${file} OUTPUT_VARIABLE headers
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${file} records no SONAME")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Sets <out> to the name of the installed Debian package that ships <file> (without its
# architecture), or to the empty string when dpkg does not know the file.
function(plim_library_package out file)
  execute_process(COMMAND dpkg-query -S ${file} OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(rc EQUAL 0 AND owner MATCHES "^([^:,]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# For a library the program opens with dlopen instead of linking: sets <out> to the SONAME of
# <file> (the library as the linker would take it, e.g. ".../libgit2.so"), and adds the file that
# SONAME names to the global property PLIM_LOADED_LIBRARIES, which the package's dependencies are
# made from: dpkg-shlibdeps cannot see a library that is not linked.
function(plim_loaded_library out file)
  plim_library_soname(soname ${file})
  cmake_path(REPLACE_FILENAME file ${soname} OUTPUT_VARIABLE loaded)
  set_property(GLOBAL APPEND PROPERTY PLIM_LOADED_LIBRARIES ${loaded})
  set(${out} ${soname} PARENT_SCOPE)
endfunction()
