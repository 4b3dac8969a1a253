# Installs the library into a temporary prefix, then builds and runs the hosts outside the tree:
# one found with find_package(kelto 1.0) (a program and a shared object of its own), one compiled
# with pkg-config. The hosts use the library's compiler and sanitizer flags, so the sanitizer
# builds link them too.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DSHARED=ON|OFF -DHOST_SOURCE=... -DWORK=... -DCXX=...
#         -DFLAGS=... -DBUILD_TYPE=... -DSANITIZE=... -DQUEUE_CHECKS=... -DJOBS=... -DLIBDIR=... -P RunPackageHost.cmake
# SHARED=OFF installs the calling build (static); SHARED=ON first builds the library alone as
# shared libraries, with the calling build's flags so that ccache serves its objects.
file(REMOVE_RECURSE ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/Step.cmake)

function(expect_output what pattern)
  if(NOT step_output MATCHES "${pattern}")
    message(FATAL_ERROR "${what} said: ${step_output}")
  endif()
  message(STATUS "${step_output}")
endfunction()

string(TIMESTAMP started "%s")
set(prefix ${WORK}/prefix)
if(SHARED)
  # Without GoogleTest a top-level configure still works, and says the tests are off.
  step("configure without GoogleTest" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/untested
       -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  if(NOT step_error MATCHES "GoogleTest not found: the tests are off")
    message(FATAL_ERROR "a configure without GoogleTest did not say the tests are off:\n${step_error}")
  endif()
  file(REMOVE_RECURSE ${WORK}/untested)

  # The README's install commands as written, shared, on a machine without GoogleTest. Only the
  # build's own flags are added after them, so that ccache serves the calling build's objects.
  file(READ ${SOURCE_DIR}/README.md readme)
  if(NOT readme MATCHES "## Installing the library\n(.*)$")
    message(FATAL_ERROR "the README has no section \"Installing the library\"")
  endif()
  string(REGEX MATCHALL "\n    cmake [^\n]*" commands "${CMAKE_MATCH_1}")
  list(LENGTH commands count)
  if(count LESS 3)
    message(FATAL_ERROR "the README's install section shows ${count} cmake commands, not configure, build, install")
  endif()
  list(SUBLIST commands 0 3 commands)
  set(build_flags -DKELTO_WERROR=ON -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
                  -DKELTO_SANITIZE=${SANITIZE} -DKELTO_QUEUE_CHECKS=${QUEUE_CHECKS}
                  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
  foreach(command IN LISTS commands)
    string(STRIP "${command}" command)
    string(REGEX REPLACE " +#.*$" "" command "${command}")
    string(REPLACE "[-DBUILD_SHARED_LIBS=ON]" "-DBUILD_SHARED_LIBS=ON" command "${command}")
    string(REPLACE " -S . " " -S ${SOURCE_DIR} " command "${command}")
    string(REPLACE "build-release" "${WORK}/library" command "${command}")
    string(REPLACE "PREFIX" "${prefix}" command "${command}")
    separate_arguments(command UNIX_COMMAND "${command}")
    list(POP_FRONT command)
    if(command MATCHES "^-S;")
      list(APPEND command ${build_flags})
    endif()
    step("README: cmake ${command}" ${CMAKE_COMMAND} ${command})
  endforeach()
  # What a host installs was built (the libraries and the replay), and no test or benchmark.
  file(GLOB_RECURSE built LIST_DIRECTORIES false ${WORK}/library/test_* ${WORK}/library/*_bench)
  if(built OR EXISTS ${WORK}/library/tests OR EXISTS ${WORK}/library/bench)
    message(FATAL_ERROR "the install commands built tests or benchmarks: ${built}")
  endif()
  set(BUILD_DIR ${WORK}/library)
else()
  step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()

# Nothing of the library's sources may be needed: the installed tree holds the public headers only.
if(EXISTS ${prefix}/include/foundation OR EXISTS ${prefix}/include/platform)
  message(FATAL_ERROR "internal headers were installed")
endif()
set(libdir ${prefix}/${LIBDIR})
foreach(file ${libdir}/cmake/kelto/keltoConfigVersion.cmake ${libdir}/pkgconfig/kelto.pc
             ${libdir}/pkgconfig/kelto_sim.pc ${prefix}/share/doc/kelto/LICENSE
             ${prefix}/share/doc/kelto/CHANGELOG.md ${prefix}/include/kelto/Version.h)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the package did not install ${file}")
  endif()
endforeach()
if((EXISTS ${libdir}/libkelto_gpsd.a OR EXISTS ${libdir}/libkelto_gpsd.so) AND NOT EXISTS ${libdir}/pkgconfig/kelto_gpsd.pc)
  message(FATAL_ERROR "the package installed kelto_gpsd without kelto_gpsd.pc")
endif()
if(SHARED)
  if(NOT EXISTS ${libdir}/libkelto.so.1 OR EXISTS ${libdir}/libkelto.a)
    message(FATAL_ERROR "a shared build installs libkelto.so.1 and no libkelto.a")
  endif()
  step("soname" readelf -d ${libdir}/libkelto.so)
  expect_output("readelf" "Library soname: \\[libkelto\\.so\\.1\\]")
  # Hidden visibility: the public API is exported, the engine inside is not, and nothing else
  # than what the README says libkelto_sim reaches.
  step("exports" nm -DC --defined-only ${libdir}/libkelto.so)
  if(NOT step_output MATCHES "kelto::CustomGeofence::validateGeofences" OR step_output MATCHES "kelto::RecipeRunner::")
    message(FATAL_ERROR "libkelto.so exports the wrong symbols")
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/ExportedSymbols.cmake)
  check_exports(${libdir}/libkelto.so ${prefix}/include/kelto kelto::platform::Platform kelto::platform::MainQueue
                kelto::platform::SerialQueue kelto::platform::WorkTracker kelto::platform::Clock
                kelto::platform::logLine kelto::ProcessGraph)
  check_exports(${libdir}/libkelto_sim.so ${prefix}/include/kelto kelto::platform::Clock)
  if(EXISTS ${libdir}/libkelto_gpsd.so)
    check_exports(${libdir}/libkelto_gpsd.so ${prefix}/include/kelto)
  endif()

  # The installed replay finds the installed libraries by itself.
  unset(ENV{LD_LIBRARY_PATH})
  step("installed replay" ${prefix}/bin/replay --check ${prefix}/share/kelto/scenarios/commuters-day.json)
  expect_output("the installed replay" "commuters-day.json: well-formed: ")
elseif(NOT EXISTS ${libdir}/libkelto.a OR EXISTS ${libdir}/libkelto.so)
  message(FATAL_ERROR "a static build installs libkelto.a and no libkelto.so")
endif()

# The CMake host, warnings as errors. A host needs no JSON library of its own: the package must
# configure with nlohmann-json hidden.
step("host configure" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${WORK}/host -DCMAKE_PREFIX_PATH=${prefix}
     -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${FLAGS}"
     -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE)
step("host build" ${CMAKE_COMMAND} --build ${WORK}/host --parallel ${JOBS})
step("host run" ${WORK}/host/package_host)
expect_output("the host" "package host 1\\.0\\.0: office accepted; refused: ")
step("plugin host run" ${WORK}/host/plugin_host)
expect_output("the plugin host" "plugin host: 1\\.0\\.0: At least one geofence has too small of a radius")

# The pkg-config host: what a Makefile would write, nothing more.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
step("pkg-config" pkg-config --cflags --libs kelto_sim kelto)
string(STRIP "${step_output}" pkg_flags)
separate_arguments(pkg_flags UNIX_COMMAND "${pkg_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
step("pkg-config version" pkg-config --modversion kelto)
string(STRIP "${step_output}" pc_version)
if(NOT pc_version STREQUAL "1.0.0")
  message(FATAL_ERROR "kelto.pc says version ${pc_version}")
endif()
step("pkg-config host build" ${CXX} -std=c++20 -Wall -Wextra -Werror ${extra_flags}
     ${HOST_SOURCE}/pkgconfig_main.cpp -o ${WORK}/pkgconfig_host ${pkg_flags} -Wl,-rpath,${libdir})
step("pkg-config host run" ${WORK}/pkgconfig_host)
expect_output("the pkg-config host" "pkg-config host 1\\.0\\.0: refused: At least one geofence")
if(EXISTS ${libdir}/pkgconfig/kelto_gpsd.pc)
  step("pkg-config gpsd" pkg-config --cflags --libs kelto_gpsd)
  string(STRIP "${step_output}" gpsd_flags)
  separate_arguments(gpsd_flags UNIX_COMMAND "${gpsd_flags}")
  step("pkg-config gpsd host build" ${CXX} -std=c++20 -Wall -Wextra -Werror ${extra_flags}
       ${HOST_SOURCE}/gpsd_main.cpp -o ${WORK}/gpsd_host ${gpsd_flags} -Wl,-rpath,${libdir})
  step("pkg-config gpsd host run" ${WORK}/gpsd_host)
  expect_output("the pkg-config gpsd host" "pkg-config gpsd host: refused: ")
endif()

string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
message(STATUS "package check took ${seconds} s")
file(REMOVE_RECURSE ${WORK})
