# Runs trv470x-cli once on the simulated programmer and checks its exit status and output.
#   CLI, SIM        the program and the simulator library (preloaded)
#   SCENARIO        scenario file of the simulator
#   ARGS            arguments, separated by "|"
#   RC              expected exit status
#   REGEX           regular expression the standard output must match (optional)
#   STDIN           file given as standard input (optional)
#   FILE, FILE_SIZE a file the run must have written, and its size (optional)
#   WORK            private folder of this test
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
string(REPLACE "|" ";" args "${ARGS}")

set(ENV{LD_PRELOAD} "${SIM}")
set(ENV{VEXASIM_SCENARIO} "${SCENARIO}")
set(ENV{VEXASIM_STATE} "${WORK}/state.json")
# Path claims of this run live in its own folder, apart from other programs on the same paths.
set(ENV{XDG_RUNTIME_DIR} "")
set(ENV{TMPDIR} "${WORK}")

if(STDIN)
  set(input INPUT_FILE "${STDIN}")
else()
  set(input INPUT_FILE /dev/null)
endif()
execute_process(COMMAND "${CLI}" ${args} ${input} WORKING_DIRECTORY "${WORK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
message(STATUS "exit ${rc}\nstdout: ${out}\nstderr: ${err}")
if(NOT rc STREQUAL "${RC}")
  message(FATAL_ERROR "exit status ${rc}, expected ${RC}")
endif()
if(DEFINED REGEX AND NOT REGEX STREQUAL "" AND NOT out MATCHES "${REGEX}")
  message(FATAL_ERROR "output does not match: ${REGEX}")
endif()
if(FILE)
  if(NOT EXISTS "${WORK}/${FILE}")
    message(FATAL_ERROR "${FILE} was not written")
  endif()
  file(SIZE "${WORK}/${FILE}" size)
  if(NOT size EQUAL FILE_SIZE)
    message(FATAL_ERROR "${FILE} has ${size} bytes, expected ${FILE_SIZE}")
  endif()
endif()
