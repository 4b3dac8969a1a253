# Runs the replay on a scenario whose track, or whose map path, is not a file it may use, and
# checks each refusal: its exit code and line, nothing printed, the scenario and its track left
# as they were and nothing left in the temporary directory.
#   -DREPLAY=<program> -DSCENARIO=<a scenario naming a track> -DTRACK=<that track> -DWORK=<scratch directory>
# Each case gets a directory of its own holding "scenario.json", which names "track.gpx" beside it.
cmake_policy(SET CMP0057 NEW)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(track_name "${TRACK}" NAME)
file(READ "${SCENARIO}" scenario_text)
string(REPLACE "\"${track_name}\"" "\"track.gpx\"" scenario_text "${scenario_text}")
file(READ "${TRACK}" track_text)
set(failures "")
set(case_number 0)

# replay_case(<name> [TRACK file|none|fifo|directory|link-to-fifo] [ARGS <option>...]
#             [MAP <name> [SYMLINK <target>|HARDLINK <target>]] RC <code> ERROR <line>)
# In ERROR, @DIR@ stands for the case's directory.
function(replay_case name)
  cmake_parse_arguments(PARSE_ARGV 1 CASE "" "TRACK;MAP;SYMLINK;HARDLINK;RC;ERROR" "ARGS")
  math(EXPR n "${case_number} + 1")
  set(case_number ${n} PARENT_SCOPE)
  set(dir "${WORK}/case-${n}")
  set(tmp "${WORK}/tmp-${n}")
  file(MAKE_DIRECTORY "${dir}" "${tmp}")
  file(WRITE "${dir}/scenario.json" "${scenario_text}")
  if(NOT CASE_TRACK OR CASE_TRACK STREQUAL "file")
    file(WRITE "${dir}/track.gpx" "${track_text}")
  elseif(CASE_TRACK STREQUAL "none")
  elseif(CASE_TRACK STREQUAL "fifo")
    execute_process(COMMAND mkfifo "${dir}/track.gpx" COMMAND_ERROR_IS_FATAL ANY)
  elseif(CASE_TRACK STREQUAL "directory")
    file(MAKE_DIRECTORY "${dir}/track.gpx")
  elseif(CASE_TRACK STREQUAL "link-to-fifo")
    execute_process(COMMAND mkfifo "${dir}/fifo" COMMAND_ERROR_IS_FATAL ANY)
    file(CREATE_LINK "${dir}/fifo" "${dir}/track.gpx" SYMBOLIC)
  endif()
  set(map_args "")
  if(CASE_MAP)
    if(CASE_SYMLINK)
      file(CREATE_LINK "${dir}/${CASE_SYMLINK}" "${dir}/${CASE_MAP}" SYMBOLIC)
    elseif(CASE_HARDLINK)
      file(CREATE_LINK "${dir}/${CASE_HARDLINK}" "${dir}/${CASE_MAP}")
    endif()
    set(map_args --geojson "${dir}/${CASE_MAP}")
  endif()
  # A replay that waits on a FIFO would wait for ever: bounded, so the case fails instead.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "TMPDIR=${tmp}" "${REPLAY}" ${CASE_ARGS} ${map_args} "${dir}/scenario.json"
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 20)
  string(STRIP "${err}" err)
  string(REPLACE "@DIR@" "${dir}" expected "${CASE_ERROR}")
  set(wrong "")
  if(NOT rc STREQUAL CASE_RC)
    string(APPEND wrong "\n  exit code ${rc}, expected ${CASE_RC}")
  endif()
  if(NOT err STREQUAL expected)
    string(APPEND wrong "\n  the error lines\n    ${err}\n  expected\n    ${expected}")
  endif()
  if(NOT out STREQUAL "")
    string(APPEND wrong "\n  it printed:\n${out}")
  endif()
  file(READ "${dir}/scenario.json" scenario_after)
  if(NOT scenario_after STREQUAL scenario_text)
    string(APPEND wrong "\n  the scenario was changed")
  endif()
  if(NOT CASE_TRACK OR CASE_TRACK STREQUAL "file")
    file(READ "${dir}/track.gpx" track_after)
    if(NOT track_after STREQUAL track_text)
      string(APPEND wrong "\n  the track was changed")
    endif()
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${tmp}/*")
  if(left)
    string(APPEND wrong "\n  it left files behind: ${left}")
  endif()
  if(wrong)
    set(failures "${failures}\n${name}:${wrong}" PARENT_SCOPE)
  endif()
endfunction()

set(not_regular "scenario.json:3: track: \"@DIR@/track.gpx\" is not a regular file")
replay_case("a FIFO named as the track" TRACK fifo RC 2 ERROR "${not_regular}")
replay_case("a FIFO named as the track, checked only" TRACK fifo ARGS --check RC 2 ERROR "${not_regular}")
replay_case("a symbolic link to a FIFO named as the track" TRACK link-to-fifo RC 2 ERROR "${not_regular}")
replay_case("a directory named as the track" TRACK directory RC 2 ERROR "${not_regular}")
replay_case("a track that is not there" TRACK none RC 2
            ERROR "scenario.json:3: track: \"@DIR@/track.gpx\" cannot be read")

set(onto_scenario "replay: cannot write the map to @DIR@/map.geojson: it is the scenario")
set(onto_track "replay: cannot write the map to @DIR@/map.geojson: it is the scenario's track")
replay_case("the scenario named as the map" MAP scenario.json RC 64
            ERROR "replay: cannot write the map to @DIR@/scenario.json: it is the scenario")
replay_case("a symbolic link to the scenario named as the map" MAP map.geojson SYMLINK scenario.json RC 64
            ERROR "${onto_scenario}")
replay_case("a hard link to the scenario named as the map" MAP map.geojson HARDLINK scenario.json RC 64
            ERROR "${onto_scenario}")
replay_case("the track named as the map" MAP track.gpx RC 64
            ERROR "replay: cannot write the map to @DIR@/track.gpx: it is the scenario's track")
replay_case("a symbolic link to the track named as the map" MAP map.geojson SYMLINK track.gpx RC 64
            ERROR "${onto_track}")
replay_case("a hard link to the track named as the map" MAP map.geojson HARDLINK track.gpx RC 64
            ERROR "${onto_track}")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(REMOVE_RECURSE "${WORK}")
