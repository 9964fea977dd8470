# plim-update-test: the desktop program built for the end-to-end update test, with a loopback
# update endpoint, plain http allowed there, and a minisign test key made at configure time. It is
# never installed. Include this file after the plim target is defined (it reuses plim_host,
# plim_shell and plim_update). It writes ${CMAKE_BINARY_DIR}/e2e-update/config.json, which
# tests/e2e/update.test.js reads: {"program", "secretKey", "port"}.
function(plim_add_update_test_program)
  if(NOT DEFINED PLIM_E2E_UPDATE_PORT)
    set(PLIM_E2E_UPDATE_PORT 47613)
  endif()
  set(dir ${CMAKE_BINARY_DIR}/e2e-update)
  find_program(PLIM_MINISIGN minisign REQUIRED)
  find_program(PLIM_BASE64 base64 REQUIRED)
  file(MAKE_DIRECTORY ${dir})
  if(NOT EXISTS ${dir}/test.key OR NOT EXISTS ${dir}/test.pub)
    file(REMOVE ${dir}/test.key ${dir}/test.pub)
    execute_process(COMMAND ${PLIM_MINISIGN} -G -W -p ${dir}/test.pub -s ${dir}/test.key
                    INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the update test key")
    endif()
  endif()
  execute_process(COMMAND ${PLIM_BASE64} -w0 ${dir}/test.pub OUTPUT_VARIABLE PLIM_UPDATE_PUBKEY
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not encode the update test key")
  endif()

  # The values config.build.hpp.in reads, for this target only (function scope).
  set(PLIM_UPDATE_ENDPOINT "http://127.0.0.1:${PLIM_E2E_UPDATE_PORT}/releases/latest.json")
  set(PLIM_UPDATE_ALLOW_LOOPBACK_HTTP_VALUE 1)
  set(PLIM_PACKAGED_VALUE 0)  # the update test installs over it, whatever this build is for
  configure_file(${PROJECT_SOURCE_DIR}/host/config.build.hpp.in
                 ${dir}/generated/host/config.build.hpp @ONLY)

  add_library(plim_app_update_test STATIC ${PROJECT_SOURCE_DIR}/host/config.cpp
              ${PROJECT_SOURCE_DIR}/host/menu.cpp ${PROJECT_SOURCE_DIR}/host/run.cpp
              ${PROJECT_SOURCE_DIR}/host/store_unavailable.cpp
              ${PROJECT_SOURCE_DIR}/host/window_host.cpp)
  target_include_directories(plim_app_update_test PUBLIC ${PROJECT_SOURCE_DIR}
                             PRIVATE ${dir}/generated)
  target_link_libraries(plim_app_update_test PUBLIC plim_host plim_shell plim_update)
  add_executable(plim-update-test ${PROJECT_SOURCE_DIR}/host/main.cpp)
  target_link_libraries(plim-update-test PRIVATE plim_app_update_test)

  file(GENERATE OUTPUT ${dir}/config.json CONTENT
       "{\"program\": \"$<TARGET_FILE:plim-update-test>\", \"secretKey\": \"${dir}/test.key\", \"port\": ${PLIM_E2E_UPDATE_PORT}}\n")
endfunction()

plim_add_update_test_program()
