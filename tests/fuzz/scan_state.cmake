korvel_fuzz_target(scan_state_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/scan_state_fuzz.cpp DEPENDS korvel_engine_core)
target_sources(scan_state_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/memory_file.cpp)
target_include_directories(scan_state_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
