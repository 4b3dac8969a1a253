# Runs the replay program on one scenario and checks what a host would rely on.
#   -DREPLAY=<program> -DSCENARIO=<file> -DWORK=<scratch directory>
#   -DEXPECTED=<file>   the delegate calls, one per line, exactly as printed; the run must succeed
#   -DERROR=<text>      the run must fail with exit code 2 and this one line on stderr
# Either way the program runs with its temporary directory inside WORK, which must be empty
# afterwards unless the run succeeded: a refused scenario leaves nothing behind.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${WORK}" "${REPLAY}" "${SCENARIO}"
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)

if(DEFINED EXPECTED)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "replay failed (${rc}):\n${err}\n${out}")
  endif()
  string(REGEX MATCHALL "[^\n]*  fired [^\n]*" fired "${out}")
  list(JOIN fired "\n" actual)
  file(READ "${EXPECTED}" expected)
  string(STRIP "${expected}" expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "the delegate calls differ.\nexpected:\n${expected}\nactual:\n${actual}\n\nwhole output:\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
else()
  if(NOT rc EQUAL 2)
    message(FATAL_ERROR "expected exit code 2, got ${rc}:\n${err}\n${out}")
  endif()
  string(STRIP "${err}" err)
  if(NOT err STREQUAL ERROR)
    message(FATAL_ERROR "expected the error line\n  ${ERROR}\ngot\n  ${err}")
  endif()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "a refused scenario printed:\n${out}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${WORK}/*")
  if(left)
    message(FATAL_ERROR "a refused scenario left files behind: ${left}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
