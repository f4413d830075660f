# Helpers shared by every folder's CMakeLists.

# The Qt and GoogleTest headers nearly every back-end and test source includes, compiled once per
# target instead of once per source (the Qt-heavy targets dominate the build time).
set(KORVEL_QT_PCH <QByteArray> <QCoreApplication> <QDir> <QFile> <QHash> <QList> <QMap> <QObject> <QSet>
    <QSettings> <QString> <QStringList> <QTimer> <QUrl> <QVariant>)

# True in OUT when a dependency list pulls in Qt (directly, or through one of our Qt libraries).
function(korvel_uses_qt out)
  set(result FALSE)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::|^korvel_backend|^korvel_services|^korvel_app|^korvel_qml")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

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
  korvel_uses_qt(qt ${ARG_DEPENDS} ${ARG_PRIVATE_DEPENDS})
  if(qt)
    target_precompile_headers(${name} PRIVATE ${KORVEL_QT_PCH})
  endif()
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
  korvel_uses_qt(qt ${ARG_DEPENDS})
  if(qt)
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h> ${KORVEL_QT_PCH})
  else()
    target_precompile_headers(${name} PRIVATE <gtest/gtest.h>)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED "${ARG_FIXTURES}"
               ENVIRONMENT "KORVEL_FIXTURES=${KORVEL_FIXTURE_DIR}")
endfunction()
