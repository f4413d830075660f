# language_bench: start-up cost of the language manager's re-translation tables and the cost of
# re-translating saved texts (direct hits, template hits, long labels that fit no template).
find_package(Qt6 REQUIRED COMPONENTS Core)
add_executable(language_bench ${CMAKE_CURRENT_LIST_DIR}/language_bench.cpp)
target_link_libraries(language_bench PRIVATE korvel_app Qt6::Core)
