# Installs the package into a scratch prefix, builds this directory on its own against it (public
# headers, kelto::kelto and kelto::kelto_sim only) and replays the installed commuter's day.
#   -DBUILD_DIR=... -DSOURCE=... -DWORK=... -DCXX=... -DFLAGS=... -DBUILD_TYPE=... -DEXPECTED=... -DCHECK=...
file(REMOVE_RECURSE "${WORK}")

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/prefix)
step("configure" ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_PREFIX_PATH=${WORK}/prefix
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
step("build" ${CMAKE_COMMAND} --build ${WORK}/build --parallel 4)
step("replay" ${CMAKE_COMMAND} -DREPLAY=${WORK}/build/replay
     -DSCENARIO=${WORK}/prefix/share/kelto/scenarios/commuters-day.json -DEXPECTED=${EXPECTED}
     -DWORK=${WORK}/run -P ${CHECK})
if(NOT EXISTS ${WORK}/prefix/bin/replay)
  message(FATAL_ERROR "the package did not install the replay program")
endif()
file(REMOVE_RECURSE "${WORK}")
