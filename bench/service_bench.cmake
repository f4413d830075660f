# service_bench: the engine service on its worker thread as the workflow controller drives it (flow
# control on, batches acknowledged): scan a source, print every found file as TSV, optionally recover
# them; synthetic runs measure batch delivery of a million records and the recovery copy against cp.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_executable(service_bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
target_link_libraries(service_bench PRIVATE korvel_backend_scan Qt6::Core)
