# Configures and builds a host project that adds the library's tree with add_subdirectory, with
# GoogleTest and Google Benchmark made unfindable (cpp-httplib is looked for by the tests only), then runs the host.
#   cmake -DSOURCE_DIR=... -DHOST_SOURCE=... -DWORK=... -DCXX=... -DFLAGS=... -DBUILD_TYPE=... -DSANITIZE=... -DQUEUE_CHECKS=... -DJOBS=...
#         -P RunSubproject.cmake
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)

string(TIMESTAMP started "%s")
# First as a host that sets nothing: the checks in the host project see the defaults, and warnings
# are not errors for a subproject.
step("configure" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK} -DKELTO_SOURCE_DIR=${SOURCE_DIR}
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DHOST_FLAGS=${FLAGS}")
file(STRINGS ${WORK}/CMakeCache.txt werror REGEX "^KELTO_WERROR:BOOL=")
if(NOT werror STREQUAL "KELTO_WERROR:BOOL=OFF")
  message(FATAL_ERROR "a subproject got ${werror}")
endif()
# Then built with the calling build's library flags. The library's objects land as deep below the
# build as those of the shared package check (work-shared/library), so ccache, which keys on paths
# relative to the compiler's directory, serves one check's objects to the other.
step("reconfigure" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK} -DKELTO_WERROR=ON
     -DKELTO_SANITIZE=${SANITIZE} -DKELTO_QUEUE_CHECKS=${QUEUE_CHECKS})
step("build" ${CMAKE_COMMAND} --build ${WORK} --parallel ${JOBS})
step("run" ${WORK}/subproject_host)
if(NOT step_output MATCHES "subproject host: 1\\.0\\.0")
  message(FATAL_ERROR "the subproject host said: ${step_output}")
endif()
set(said "${step_output}")
# Only the library and the host were built: the host asked for neither the simulation nor the
# gpsd source.
file(GLOB_RECURSE built LIST_DIRECTORIES false ${WORK}/kelto/*.a ${WORK}/kelto/*.so)
foreach(file ${built})
  get_filename_component(name ${file} NAME)
  if(NOT name MATCHES "^libkelto\\.(a|so)")
    message(FATAL_ERROR "the subproject built ${name}")
  endif()
endforeach()
if(EXISTS ${WORK}/kelto/tests OR EXISTS ${WORK}/kelto/bench OR EXISTS ${WORK}/kelto/examples)
  message(FATAL_ERROR "the subproject added the tests, benchmarks or examples")
endif()
# The host's install holds the host's files alone.
step("install" ${CMAKE_COMMAND} --install ${WORK} --prefix ${WORK}/prefix)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${WORK}/prefix ${WORK}/prefix/*)
if(NOT installed STREQUAL "bin/subproject_host")
  message(FATAL_ERROR "the host's install holds: ${installed}")
endif()
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "${said}subproject check took ${seconds} s")
file(REMOVE_RECURSE ${WORK})
