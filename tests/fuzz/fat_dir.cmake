korvel_fuzz_target(fat_dir_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/fat_dir_fuzz.cpp DEPENDS korvel_engine_analysers)
# The entries are parsed on an in-memory device made from the input (start-cluster repair reads it).
target_sources(fat_dir_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/memory_file.cpp)
target_include_directories(fat_dir_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
