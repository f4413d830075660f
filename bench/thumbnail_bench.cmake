# thumbnail_bench: thumbnails per second through the thumbnail service (private preview session, render
# pool, cache) for a set of sample files answered from memory, with peak RSS.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
add_executable(thumbnail_bench ${CMAKE_CURRENT_LIST_DIR}/thumbnail_bench.cpp)
target_link_libraries(thumbnail_bench PRIVATE korvel_backend_workflow Qt6::Gui)
