# A production station of its own (one gang run per process) that the tests start several times
# on one simulated bus and one serial store, and kill in the middle of its work.
add_executable(gang_station ${CMAKE_CURRENT_LIST_DIR}/station/gang_station.cpp)
target_include_directories(gang_station PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../common)
target_link_libraries(gang_station PRIVATE trv_core vexasim Qt5::Core)
trv_warnings(gang_station)
add_dependencies(test_gang_faults gang_station)
