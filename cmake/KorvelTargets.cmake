# Helpers shared by every folder's CMakeLists.

# korvel_library(NAME DEPENDS dep...) : a static library of every .cpp in this folder.
function(korvel_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/linux/*.cpp)
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# korvel_test_folder(NAME [MAIN file.cpp] DEPENDS dep... [FIXTURES set...]) : one GoogleTest executable of
# every *_test.cpp in this folder. MAIN replaces GoogleTest's own main (for tests that need an application
# object). FIXTURES names the fixture set made at test time that the tests read (disk_images, documents
# or all_fixtures for both); the default is disk_images, and NONE runs them without waiting for any.
function(korvel_test_folder name)
  cmake_parse_arguments(ARG "" "MAIN" "DEPENDS;FIXTURES" ${ARGN})
  if(NOT ARG_FIXTURES)
    set(ARG_FIXTURES disk_images)
  elseif(ARG_FIXTURES STREQUAL "NONE")
    set(ARG_FIXTURES "")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  if(ARG_MAIN)
    add_executable(${name} ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_MAIN})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} korvel_test_support GTest::gtest GTest::gmock)
  else()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} korvel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}"
               ENVIRONMENT "KORVEL_FIXTURES=${KORVEL_FIXTURE_DIR}")
endfunction()
