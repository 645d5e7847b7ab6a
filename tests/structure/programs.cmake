# The window's files include one another one way only, and the core library never reaches the
# window or Qt Widgets (tools/include_cycles.py on the tree); the script itself is checked on
# small trees with and without cycles.
find_program(TRV_PYTHON3 python3)
if(TRV_PYTHON3)
  add_test(NAME include_cycles
    COMMAND ${TRV_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/include_cycles.py --src ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME include_cycles_script
    COMMAND ${TRV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/check_include_cycles.py ${PROJECT_SOURCE_DIR}/tools/include_cycles.py)
  set_tests_properties(include_cycles include_cycles_script PROPERTIES LABELS structure)
endif()
