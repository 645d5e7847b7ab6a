# trv470x-cli firmware commands on the simulated programmer (preloaded): the update from each mode
# and what the programmer reports afterwards, refusals, and the export of the firmware file.
set(TRV_CLI_FW_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TRV_CLI_FW_SCENARIOS ${PROJECT_SOURCE_DIR}/sim/scenarios)
set(TRV_CLI_FW_WORK ${CMAKE_CURRENT_BINARY_DIR}/cli_firmware)
set(TRV_FIRMWARE_FILE ${PROJECT_SOURCE_DIR}/res/file/Vexa2.1_bootloader_app.bin)

# trv_cli_fw_test(NAME SCENARIO [FILE name SIZE n] RUN rc regex args... [RUN rc regex args...])
# A regex of "-" checks no output.
function(trv_cli_fw_test name scenario)
  cmake_parse_arguments(T "" "FILE;SIZE" "" ${ARGN})
  set(defs)
  set(i 0)
  set(field "")
  foreach(word IN LISTS T_UNPARSED_ARGUMENTS)
    if(word STREQUAL "RUN")
      math(EXPR i "${i} + 1")
      set(field rc)
      continue()
    endif()
    if(field STREQUAL "rc")
      list(APPEND defs -DRC${i}=${word})
      set(field out)
    elseif(field STREQUAL "out")
      if(NOT word STREQUAL "-")
        list(APPEND defs "-DOUT${i}=${word}")
      endif()
      set(field args)
      set(args${i} "")
    else()
      if(args${i} STREQUAL "")
        set(args${i} "${word}")
      else()
        set(args${i} "${args${i}}|${word}")
      endif()
    endif()
  endforeach()
  foreach(k RANGE 1 ${i})
    list(APPEND defs "-DARGS${k}=${args${k}}")
  endforeach()
  if(T_FILE)
    list(APPEND defs -DFILE=${T_FILE} -DFILE_SIZE=${T_SIZE})
  endif()
  add_test(NAME cli_firmware_${name}
    COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:trv470x-cli> -DSIM=$<TARGET_FILE:vexasim>
            -DSCENARIO=${scenario} -DWORK=${TRV_CLI_FW_WORK}/${name} ${defs}
            -P ${TRV_CLI_FW_DIR}/run_steps.cmake)
  set_tests_properties(cli_firmware_${name} PROPERTIES LABELS cli_firmware TIMEOUT 120)
endfunction()

# A bootloader that holds the shipped application already (its path is only known here).
file(WRITE ${TRV_CLI_FW_WORK}/holds_image.json
  "{\"devices\":[{\"kind\":\"bootloader\",\"versions\":[2,26,4710,4711],"
  "\"app_image_file\":\"${TRV_FIRMWARE_FILE}\",\"app_image_offset\":40960}]}\n")

# The programmer maker's own file: the shipped one without our version tag.
add_executable(untag_firmware ${CMAKE_CURRENT_LIST_DIR}/untag/untag_firmware.cpp)
trv_warnings(untag_firmware)
set(TRV_UNTAGGED_FIRMWARE ${TRV_CLI_FW_WORK}/maker_firmware.bin)
add_custom_command(OUTPUT ${TRV_UNTAGGED_FIRMWARE}
  COMMAND untag_firmware ${TRV_FIRMWARE_FILE} ${TRV_UNTAGGED_FIRMWARE}
  DEPENDS untag_firmware ${TRV_FIRMWARE_FILE})
add_custom_target(cli_firmware_maker_file ALL DEPENDS ${TRV_UNTAGGED_FIRMWARE})
# An older programmer whose maker's firmware reports the expected versions once it runs, and one
# on which that firmware does not take (it keeps reporting its old versions).
file(WRITE ${TRV_CLI_FW_WORK}/maker_takes.json
  "{\"devices\":[{\"kind\":\"application\",\"versions\":[2,25,4710,4711],"
  "\"untagged_versions\":[2,26,4710,4711],\"chip\":{\"model\":4710,\"inserted\":true}}]}\n")

set(_old ${TRV_CLI_FW_SCENARIOS}/old_firmware.json)
set(_boot_projects ${TRV_CLI_FW_DIR}/bootloader_with_projects.json)
set(_after "\"chip_models\":\\[4710,4711\\],\"from\":\"")

trv_cli_fw_test(update_application ${_old}
  RUN 0 "^{${_after}application\",\"hard_v\":2,\"image_version\":\"2.0026.4710.4711\",\"ok\":true,\"projects_reset\":false,\"reset_asked\":false,\"soft_v\":26,\"written\":true}"
      --json firmware update
  RUN 0 "\"soft_v\":26" --json check)
trv_cli_fw_test(update_text ${TRV_CLI_FW_SCENARIOS}/newer_firmware.json
  RUN 0 "firmware 2.0026.4710.4711 written. the programmer reports 2.0026.4710.4711" firmware update)
trv_cli_fw_test(update_bootloader_reset ${_boot_projects}
  RUN 0 "${_after}bootloader\".*\"projects_reset\":true,\"reset_asked\":true" --json firmware update --reset-projects
  RUN 0 "\"result\":0" --json delete 0)
trv_cli_fw_test(update_bootloader_keep ${_boot_projects}
  RUN 0 "\"projects_reset\":false,\"reset_asked\":true" --json firmware update
  RUN 0 "\"result\":1" --json delete 0)
trv_cli_fw_test(update_other_generation ${TRV_CLI_FW_SCENARIOS}/other_generation.json
  RUN 0 "${_after}other\".*\"reset_asked\":true" --json firmware update
  RUN 0 "\"hard_v\":2,\"ok\":true,\"programmer\":\"[^\"]+\",\"soft_v\":26" --json check)
trv_cli_fw_test(update_identical ${TRV_CLI_FW_WORK}/holds_image.json
  RUN 0 "\"from\":\"bootloader\".*\"ok\":true.*\"written\":false" --json firmware update)
trv_cli_fw_test(update_empty_image ${_old}
  RUN 1 "\"ok\":false" --json firmware update --image /dev/null
  RUN 1 "\"ok\":false" --json firmware update --image missing.bin
  RUN 0 "\"soft_v\":25" --json check)
# A programmer that reports another version than the image's after the update: a failure.
trv_cli_fw_test(update_version_mismatch ${TRV_CLI_FW_DIR}/stale_versions.json
  RUN 1 "\"error\":\"the firmware update failed: firmware 2.0026.4710.4711 was written, but the programmer reports 2.0025.4710.4711\",\"failure\":\"version_mismatch\".*\"ok\":false.*\"soft_v\":25,\"written\":true"
      --json firmware update)
# The maker's file carries no tag of ours: it is written, and judged by what the programmer
# reports then (the expected versions), and by what it reported before (the same: did not take).
trv_cli_fw_test(update_maker_file ${TRV_CLI_FW_WORK}/maker_takes.json
  RUN 0 "\"hard_v\":2,\"image_tagged\":false,\"image_version\":\"2.0026.4710.4711\",\"ok\":true.*\"soft_v\":26,\"written\":true"
      --json firmware update --image ${TRV_UNTAGGED_FIRMWARE}
  RUN 0 "\"soft_v\":26" --json check)
trv_cli_fw_test(update_maker_file_not_taken ${_old}
  RUN 1 "\"before_version\":\"2.0025.4710.4711\".*\"error\":\"the firmware update failed: firmware without a version tag \\(the maker's file\\) was written, but the programmer reports 2.0025.4710.4711, as before the update: the firmware did not take. this tool expects 2.0026.4710.4711\",\"failure\":\"version_mismatch\""
      --json firmware update --image ${TRV_UNTAGGED_FIRMWARE})
trv_cli_fw_test(update_absent ${TRV_CLI_FW_SCENARIOS}/absent.json
  RUN 1 "\"error\":\"no programmer found\",\"ok\":false" --json firmware update)
trv_cli_fw_test(bad_usage ${_old}
  RUN 2 - firmware
  RUN 2 - firmware update --image
  RUN 2 - firmware export a b)

trv_cli_fw_test(export_default ${_old} FILE VEXA_V2.0026.4710.4711.bin SIZE 142864
  RUN 0 "^{\"ok\":true,\"path\":\"[^\"]*/VEXA_V2.0026.4710.4711.bin\",\"size\":142864}" --json firmware export)
trv_cli_fw_test(export_dir ${_old} FILE run/VEXA_V2.0026.4710.4711.bin SIZE 142864
  RUN 0 "/run/VEXA_V2.0026.4710.4711.bin" firmware export .
  RUN 1 "\"ok\":false" --json firmware export no-such-folder)
