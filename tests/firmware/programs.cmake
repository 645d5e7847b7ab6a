# The shipped firmware file is exactly what its generator script writes.
find_program(TRV_PYTHON3 python3)
if(TRV_PYTHON3)
  add_test(NAME firmware_file_matches_its_generator
    COMMAND ${CMAKE_COMMAND} -DPYTHON=${TRV_PYTHON3} -DSCRIPT=${PROJECT_SOURCE_DIR}/res/file/make_firmware.py
            -DSHIPPED=${PROJECT_SOURCE_DIR}/res/file/Vexa2.1_bootloader_app.bin
            -DOUT=${CMAKE_CURRENT_BINARY_DIR}/firmware_generated.bin
            -P ${CMAKE_CURRENT_LIST_DIR}/compare_generated.cmake)
  set_tests_properties(firmware_file_matches_its_generator PROPERTIES LABELS firmware TIMEOUT 120)
endif()
