# controller_bench: a synthetic scan of N files driven through the workflow controller, its models and
# the engine service's real flow control; prints files per second into the models, the longest stall
# of the user-interface thread and peak memory.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(controller_bench ${CMAKE_CURRENT_LIST_DIR}/controller_bench.cpp)
target_link_libraries(controller_bench PRIVATE korvel_backend_workflow Qt6::Gui)
