# results_frames: frame times of the results views (toolbar, thumbnail grid, details list) on the
# software renderer while the real controller's models take a scan's batches, while the grid and the
# list scroll end to end, and around a search; prints per-phase frame figures and peak RSS.
find_package(Qt6 REQUIRED COMPONENTS Gui Qml Quick)
add_executable(results_frames ${CMAKE_CURRENT_LIST_DIR}/results_frames.cpp)
target_link_libraries(results_frames PRIVATE korvel_qml_module korvel_app korvel_backend_workflow Qt6::Quick)
set_target_properties(results_frames PROPERTIES AUTOMOC ON)
