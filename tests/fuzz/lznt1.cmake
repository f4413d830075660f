korvel_fuzz_target(lznt1_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/lznt1_fuzz.cpp DEPENDS korvel_engine_core)
