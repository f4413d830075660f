# engine_bench: one engine scan over an image or device, records as TSV, figures on stderr.
# catalogue_bench: catalogue memory and time per record.
# The SHA-256 helper of the test support is self-contained and compiled in directly (no test framework).
add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/sha256.cpp)
target_include_directories(engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(engine_bench PRIVATE korvel_engine_analysers)

add_executable(catalogue_bench ${CMAKE_CURRENT_LIST_DIR}/catalogue_bench.cpp)
target_link_libraries(catalogue_bench PRIVATE korvel_engine_core)
