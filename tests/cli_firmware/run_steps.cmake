# Runs trv470x-cli up to three times in a row on one simulated programmer (preloaded), which keeps
# its state from one run to the next, and checks each run's exit status and output.
#   CLI, SIM, SCENARIO, WORK   the program, the simulator library, its scenario, a private folder
#   ARGS1..ARGS3               arguments of each run, separated by "|" (a run without ARGS is skipped)
#   RC1..RC3                   expected exit status of each run
#   OUT1..OUT3                 regular expression its standard output must match (optional)
#   FILE, FILE_SIZE            a file (under WORK) the runs must have left, and its size (optional)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/run")
set(ENV{LD_PRELOAD} "${SIM}")
set(ENV{VEXASIM_SCENARIO} "${SCENARIO}")
set(ENV{VEXASIM_STATE} "${WORK}/state.json")
set(ENV{XDG_RUNTIME_DIR} "")
set(ENV{TMPDIR} "${WORK}")

foreach(i 1 2 3)
  if(NOT DEFINED ARGS${i})
    continue()
  endif()
  string(REPLACE "|" ";" args "${ARGS${i}}")
  execute_process(COMMAND "${CLI}" ${args} INPUT_FILE /dev/null WORKING_DIRECTORY "${WORK}/run"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  message(STATUS "run ${i}: ${args}\nexit ${rc}\nstdout: ${out}\nstderr: ${err}")
  if(NOT rc STREQUAL "${RC${i}}")
    message(FATAL_ERROR "run ${i}: exit status ${rc}, expected ${RC${i}}")
  endif()
  if(DEFINED OUT${i} AND NOT out MATCHES "${OUT${i}}")
    message(FATAL_ERROR "run ${i}: output does not match ${OUT${i}}")
  endif()
endforeach()

if(FILE)
  file(SIZE "${WORK}/${FILE}" size)
  if(NOT size EQUAL FILE_SIZE)
    message(FATAL_ERROR "${FILE}: ${size} bytes, expected ${FILE_SIZE}")
  endif()
endif()
