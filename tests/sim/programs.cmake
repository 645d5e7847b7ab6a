# The simulator preloaded under a program that links the system's hidapi library: scenario file,
# and a state file that carries the programmer's mode from one process to the next.
add_executable(sim_preload_probe ${CMAKE_CURRENT_LIST_DIR}/preload/preload_probe.c)
target_link_libraries(sim_preload_probe PRIVATE PkgConfig::HIDAPI)
# test_sim starts it as a second process on the same bus
add_dependencies(test_sim sim_preload_probe)

set(_sim_env_base "LD_PRELOAD=$<TARGET_FILE:vexasim>")
set(_sim_scn ${PROJECT_SOURCE_DIR}/sim/scenarios)
set(_sim_state ${CMAKE_CURRENT_BINARY_DIR}/sim_preload_state.json)

add_test(NAME sim_preload_old_firmware COMMAND sim_preload_probe check 25)
set_tests_properties(sim_preload_old_firmware PROPERTIES LABELS sim
  ENVIRONMENT "${_sim_env_base};VEXASIM_SCENARIO=${_sim_scn}/old_firmware.json")

add_test(NAME sim_preload_state_reset COMMAND ${CMAKE_COMMAND} -E rm -f ${_sim_state})
add_test(NAME sim_preload_state_jump COMMAND sim_preload_probe jump)
add_test(NAME sim_preload_state_boot COMMAND sim_preload_probe boot)
foreach(t sim_preload_state_reset sim_preload_state_jump sim_preload_state_boot)
  set_tests_properties(${t} PROPERTIES LABELS sim RESOURCE_LOCK sim_preload_state
    ENVIRONMENT "${_sim_env_base};VEXASIM_SCENARIO=${_sim_scn}/default.json;VEXASIM_STATE=${_sim_state}")
endforeach()
set_tests_properties(sim_preload_state_jump PROPERTIES DEPENDS sim_preload_state_reset)
set_tests_properties(sim_preload_state_boot PROPERTIES DEPENDS sim_preload_state_jump)
