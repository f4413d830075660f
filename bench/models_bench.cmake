# models_bench: the result models at a million files, driven as the workflow controller drives them
# (batches appended, the end-of-scan refresh, select all, filter, search, sort); prints times, the
# longest single call on the user-interface thread and memory per row.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_executable(models_bench ${CMAKE_CURRENT_LIST_DIR}/models_bench.cpp)
target_link_libraries(models_bench PRIVATE korvel_backend_workflow Qt6::Core)
