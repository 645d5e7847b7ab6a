# trv470x-cli project-file commands run as whole programs on the fixtures.
set(_cli $<TARGET_FILE:trv470x-cli>)
set(_fx ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/project)

# Runs the CLI and requires exit status `rc`; the output is matched by PASS_REGULAR_EXPRESSION.
function(trv_cli_project_test name rc)
  add_test(NAME ${name} COMMAND sh -c "\"$0\" \"$@\" 2>&1; s=$?; test $s -eq ${rc} || { echo \"exit status $s, expected ${rc}\"; exit 1; }" ${_cli} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS cli_project)
endfunction()

trv_cli_project_test(cli_hex_info_json 0 --json hex-info ${_fx}/sample.hex)
set_tests_properties(cli_hex_info_json PROPERTIES
  PASS_REGULAR_EXPRESSION "^\\{\"checksum\":\"0x000063C4\",\"checksum_value\":25540,\"file\":\"[^\"]*sample.hex\",\"ok\":true,\"size\":200,\"start\":0\\}")

trv_cli_project_test(cli_hex_info_linear_text 0 hex-info ${_fx}/linear.hex)
set_tests_properties(cli_hex_info_linear_text PROPERTIES
  PASS_REGULAR_EXPRESSION "start: +0x00010000\nsize: +4 bytes\nchecksum: +0x0000000A")

trv_cli_project_test(cli_hex_info_bad_checksum 1 --json hex-info ${_fx}/bad_checksum.hex)
set_tests_properties(cli_hex_info_bad_checksum PROPERTIES
  PASS_REGULAR_EXPRESSION "not a usable Intel HEX file: line 1: wrong record checksum.*\"line\":1,\"ok\":false")

trv_cli_project_test(cli_hex_info_missing 1 hex-info ${_fx}/no_such_file.hex)
set_tests_properties(cli_hex_info_missing PROPERTIES PASS_REGULAR_EXPRESSION "error: cannot read")

trv_cli_project_test(cli_hex_info_usage 2 hex-info)

trv_cli_project_test(cli_project_info_json 0 --json project-info ${_fx}/sample.ini)
set_tests_properties(cli_project_info_json PROPERTIES
  PASS_REGULAR_EXPRESSION "\"checksum_ok\":true,\"chip\":\"TRV4710-S14\",\"chip_version\":1,\"dld_mode\":1,\"encode_sel\":1,.*\"offline_en\":true,\"offline_password_set\":true,\"offline_times\":500,\"ok\":true,\"pg_addr\":64,\"pg_crc\":\"0x0000346A\",\"pg_crc_value\":13418,\"pg_size\":100,\"pg_words\":50,\"project_name\":\"Fixture_1\",\"reset_chip\":true,\"roll_addr\":3,\"roll_area\":1,\"roll_data\":\"01 02 03 04\",\"roll_en\":true,\"roll_len\":4,\"roll_step\":2,\"rst_time_sel\":3,\"rst_time_sel_en\":true")

# The password itself never appears.
trv_cli_project_test(cli_project_info_text 0 project-info ${_fx}/sample.ini)
set_tests_properties(cli_project_info_text PROPERTIES
  PASS_REGULAR_EXPRESSION "pg_addr: +0x00000040 \\(words\\)\npg_size: +100 bytes \\(0x32 words\\)\npg_crc: +0x0000346A\n.*roll_addr: +0x0003 \\(byte\\).*roll_data: +01 02 03 04.*offline_password: set"
  FAIL_REGULAR_EXPRESSION "pw12")

trv_cli_project_test(cli_project_info_corrupt 1 --json project-info ${_fx}/corrupt.ini)
set_tests_properties(cli_project_info_corrupt PROPERTIES
  PASS_REGULAR_EXPRESSION "\"checksum_ok\":false.*\"ok\":false")

trv_cli_project_test(cli_project_info_not_config 1 project-info ${_fx}/sample.hex)

# A file whose checksum is right but whose rolling step is out of range: refused, naming the field.
trv_cli_project_test(cli_project_info_out_of_range 1 --json project-info ${_fx}/step_out_of_range.ini)
set_tests_properties(cli_project_info_out_of_range PROPERTIES
  PASS_REGULAR_EXPRESSION "\"error\":\"[^\"]*rolling step: 4294967295 is out of range \\(0 to 255\\)\",\"file\"[^}]*\"ok\":false")
