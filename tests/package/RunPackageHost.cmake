# cmake -DBUILD_DIR=... -DHOST_SOURCE=... -DWORK=... -DCXX=... -DFLAGS=... -DBUILD_TYPE=... -P RunPackageHost.cmake
file(REMOVE_RECURSE ${WORK})

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
# A host needs no JSON library of its own: the package must configure with nlohmann-json hidden.
step("host configure" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK}/host -DCMAKE_PREFIX_PATH=${WORK}/prefix
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE)
step("host build" ${CMAKE_COMMAND} --build ${WORK}/host)
step("host run" ${WORK}/host/package_host)
if(NOT step_output MATCHES "package host: office accepted; refused: ")
  message(FATAL_ERROR "the host said: ${step_output}")
endif()
# Nothing of the library's sources may be needed: the installed tree holds the public headers only.
if(EXISTS ${WORK}/prefix/include/foundation OR EXISTS ${WORK}/prefix/include/platform)
  message(FATAL_ERROR "internal headers were installed")
endif()
message(STATUS "${step_output}")
