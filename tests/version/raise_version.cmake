# Raising the version in project() alone changes every place the program shows it: configures a
# copy of the tree whose project() names another version, checks the generated sources that
# carry it to the About panel, the user agent, the updater (host/version.hpp), the bridge's
# metadata, which the page reads (shell/bridge_script.cpp), the AppStream release and the manual
# pages (desktop/), and checks that no source spells the
# version out itself.
# Run: cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -P raise_version.cmake
cmake_minimum_required(VERSION 3.25)
set(raised 97.3.5)

file(READ ${SOURCE}/CMakeLists.txt top)
if(NOT top MATCHES "project\\(grivo_plim VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "no project(grivo_plim VERSION x.y.z) in ${SOURCE}/CMakeLists.txt")
endif()
set(current ${CMAKE_MATCH_1})

# The copy: the tracked tree without build folders and installed modules.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
foreach(e IN LISTS entries)
  if(NOT e MATCHES "^(build.*|node_modules|\\.git)$")
    file(COPY ${SOURCE}/${e} DESTINATION ${WORK}/src)
  endif()
endforeach()
string(REPLACE "project(grivo_plim VERSION ${current}" "project(grivo_plim VERSION ${raised}"
               top "${top}")
file(WRITE ${WORK}/src/CMakeLists.txt "${top}")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -G Ninja
                        -DPLIM_TESTS=OFF -DPLIM_BENCH=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the copy failed:\n${out}")
endif()

set(failures "")
foreach(check IN ITEMS
        "generated/version/host/version.hpp|kVersion = \"${raised}\""
        "shell/bridge_script.cpp|version: '${raised}'"
        "desktop/com.grivo.plim.metainfo.xml|<release version=\"${raised}\""
        "desktop/plim.1|GRIVO Plim ${raised}"
        "desktop/plim-cli.1|GRIVO Plim ${raised}")
  string(REPLACE "|" ";" check "${check}")
  list(GET check 0 file)
  list(GET check 1 expected)
  if(NOT EXISTS ${WORK}/build/${file})
    string(APPEND failures "${file} was not generated\n")
    continue()
  endif()
  file(READ ${WORK}/build/${file} text)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "${file} does not hold ${expected}\n")
  endif()
endforeach()

# A quoted copy of the version in program code (comments aside) would stay behind.
string(REPLACE "." "\\." current_re "${current}")
file(GLOB_RECURSE sources ${WORK}/src/host/* ${WORK}/src/shell/* ${WORK}/src/page/*
     ${WORK}/src/update/* ${WORK}/src/store/* ${WORK}/src/cli/*)
foreach(f IN LISTS sources)
  file(STRINGS ${f} lines REGEX "[\"']${current_re}[\"']")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*//" AND NOT line MATCHES "//.*[\"']${current_re}[\"']")
      string(APPEND failures "${f} spells out the version: ${line}\n")
    endif()
  endforeach()
endforeach()

file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "version ${raised} reached every generated source; none spells out ${current}")
