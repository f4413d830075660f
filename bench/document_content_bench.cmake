# document_content_bench: decode time and peak memory of the text, RTF and Office content decoders on large and
# hostile inputs it makes itself (iconv on the same text bytes as the peer).
find_package(Qt6 REQUIRED COMPONENTS Core)
find_package(ZLIB REQUIRED)
add_executable(document_content_bench ${CMAKE_CURRENT_LIST_DIR}/document_content_bench.cpp)
target_link_libraries(document_content_bench PRIVATE korvel_backend_preview Qt6::Core ZLIB::ZLIB)
