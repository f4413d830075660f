# preview_bench: decodes one file exactly as the preview does (kind from the extension, the engine
# service's read limits, then the preview session) and prints what the preview shows with the time
# from handing over the bytes to the result and the peak memory; --repeat measures rapid re-requests.
find_package(Qt6 REQUIRED COMPONENTS Core Gui)
add_executable(preview_bench ${CMAKE_CURRENT_LIST_DIR}/preview_bench.cpp)
target_link_libraries(preview_bench PRIVATE korvel_backend_preview_session korvel_backend_preview
  korvel_backend_scan Qt6::Gui)
