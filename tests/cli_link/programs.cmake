# trv470x-cli on the simulated programmer (preloaded), one scenario per test.
set(TRV_CLI_LINK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TRV_CLI_LINK_SCENARIOS ${PROJECT_SOURCE_DIR}/sim/scenarios)

# trv_cli_link_test(NAME SCENARIO RC REGEX [STDIN file] [FILE name SIZE n] ARGS args...)
function(trv_cli_link_test name scenario rc regex)
  cmake_parse_arguments(T "" "STDIN;FILE;SIZE" "ARGS" ${ARGN})
  string(REPLACE ";" "|" args "${T_ARGS}")
  set(extra)
  if(T_STDIN)
    list(APPEND extra -DSTDIN=${TRV_CLI_LINK_DIR}/${T_STDIN})
  endif()
  if(T_FILE)
    list(APPEND extra -DFILE=${T_FILE} -DFILE_SIZE=${T_SIZE})
  endif()
  add_test(NAME cli_link_${name}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:trv470x-cli> -DSIM=$<TARGET_FILE:vexasim>
            -DSCENARIO=${scenario} "-DARGS=${args}" -DRC=${rc} "-DREGEX=${regex}"
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/cli_link/${name} ${extra}
            -P ${TRV_CLI_LINK_DIR}/run_cli.cmake)
  set_tests_properties(cli_link_${name} PROPERTIES LABELS cli_link TIMEOUT 60)
endfunction()

set(_default ${TRV_CLI_LINK_SCENARIOS}/default.json)
set(_project ${TRV_CLI_LINK_DIR}/with_project.json)

trv_cli_link_test(devices ${_default} 0 "\"kind\":\"application\"" ARGS --json devices)
trv_cli_link_test(devices_other ${TRV_CLI_LINK_SCENARIOS}/other_generation.json 0 "\"kind\":\"other\"" ARGS --json devices)
trv_cli_link_test(devices_none ${TRV_CLI_LINK_SCENARIOS}/absent.json 0 "^$" ARGS --json devices)

trv_cli_link_test(check ${_default} 0
  "\"chip_check\":1,\"chip_current\":12.5,\"chip_models\":\\[4710,4711\\],\"chip_state\":1,\"hard_v\":2,\"ok\":true,\"programmer\":\"[^\"]+\",\"soft_v\":26"
  ARGS --json check)
trv_cli_link_test(check_text ${_project} 0 "firmware version: 27.*chip check: off" ARGS check --rate 3)
trv_cli_link_test(check_absent ${TRV_CLI_LINK_SCENARIOS}/absent.json 1 "\"ok\":false" ARGS --json check)
trv_cli_link_test(check_bootloader ${TRV_CLI_LINK_SCENARIOS}/bootloader.json 1 "\"ok\":false" ARGS --json check)
trv_cli_link_test(check_other_generation ${TRV_CLI_LINK_SCENARIOS}/other_generation.json 0 "\"ok\":true" ARGS --json check)
trv_cli_link_test(check_bad_rate ${_default} 2 "" ARGS check --rate 8)

trv_cli_link_test(read_id ${_default} 0 "\"data\":\"6612\",\"ok\":true" ARGS --json read id)
trv_cli_link_test(read_id_text ${_default} 0 "^0x1266" ARGS read id)
trv_cli_link_test(read_eeprom ${_project} 0 "\"data\":\"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\"" ARGS --json read eeprom)
trv_cli_link_test(read_cfg1 ${_default} 0 "\"data\":\"FFFF" ARGS --json read cfg1)
trv_cli_link_test(read_otp_file ${_default} 0 "\"ok\":true" FILE otp.bin SIZE 4096 ARGS --json read otp -o otp.bin)
# A read-protected chip reads its program memory back as zeros: that is said, not shown as its content.
trv_cli_link_test(read_protected ${TRV_CLI_LINK_DIR}/protected_chip.json 1
  "^{\"error\":\"the chip is read-protected[^\"]*\",\"ok\":false,\"protected\":true}\n$" ARGS --json read otp)
trv_cli_link_test(read_protected_text ${TRV_CLI_LINK_DIR}/protected_chip.json 1 "^$" ARGS read otp)
trv_cli_link_test(read_unprotected ${_default} 0 "\"ok\":true,\"protected\":false}" ARGS --json read otp)
trv_cli_link_test(read_no_chip ${TRV_CLI_LINK_SCENARIOS}/no_chip.json 1 "\"ok\":false" ARGS --json read otp)
trv_cli_link_test(read_bad_area ${_default} 2 "" ARGS read flash)
trv_cli_link_test(read_missing_file ${_default} 2 "" ARGS read otp -o)

trv_cli_link_test(offline_get ${_project} 0 "\"ok\":true,\"times\":10,\"used\":3" ARGS --json offline get 1)
trv_cli_link_test(offline_get_none ${_default} 1 "\"ok\":false" ARGS --json offline get)
trv_cli_link_test(offline_set ${_project} 0 "\"ok\":true" STDIN password.txt ARGS --json offline set 1 50)
trv_cli_link_test(offline_set_wrong_password ${_project} 1 "\"ok\":false" STDIN wrong_password.txt ARGS --json offline set 1 50)
trv_cli_link_test(offline_set_no_password ${_project} 2 "" STDIN empty.txt ARGS --json offline set 1 50)
trv_cli_link_test(offline_set_bad_times ${_project} 2 "" STDIN password.txt ARGS offline set 1 10000000)

trv_cli_link_test(delete_existing ${_project} 0 "\"ok\":true,\"result\":1" ARGS --json delete 1)
trv_cli_link_test(delete_absent ${_default} 0 "\"ok\":true,\"result\":0" ARGS --json delete 7)
trv_cli_link_test(delete_bad_id ${_default} 2 "" ARGS delete 256)
