# cmake -DBUILD_DIR=... -DHOST_SOURCE=... -DWORK=... -DCXX=... -DFLAGS=... -DBUILD_TYPE=... -DRUNS=... -P RunLifetimeHost.cmake
# Installs the package, builds the host with its own loop and backends against it, and runs it
# RUNS times: every run must end the library's use and exit cleanly.
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
step("host configure" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK}/host -DCMAKE_PREFIX_PATH=${WORK}/prefix
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
step("host build" ${CMAKE_COMMAND} --build ${WORK}/host)
foreach(run RANGE 1 ${RUNS})
  file(REMOVE_RECURSE ${WORK}/data)
  step("host run ${run} of ${RUNS}" ${WORK}/host/lifetime_host ${WORK}/data)
  if(NOT step_output MATCHES "ended cleanly")
    message(FATAL_ERROR "run ${run}: the host said: ${step_output}")
  endif()
endforeach()
message(STATUS "${RUNS} runs: ${step_output}")
