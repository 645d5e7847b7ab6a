# The manual page of trv470x-cli (docs/man) names every command and option of its --help, and
# nothing else; groff formats it without a warning.
find_program(TRV_PYTHON3 python3)
if(TRV_PYTHON3)
  add_test(NAME cli_manual_page
    COMMAND ${TRV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_manual_page.py
            $<TARGET_FILE:trv470x-cli> ${PROJECT_SOURCE_DIR}/docs/man/trv470x-cli.1)
  set_tests_properties(cli_manual_page PROPERTIES LABELS cli_manual)
endif()
