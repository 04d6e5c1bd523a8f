find_package(GTest REQUIRED)
include(GoogleTest)

# pontis_add_test(<name> SOURCES <files...> LIBS <targets...>)
# Builds a GoogleTest executable and registers each of its tests with CTest.
function(pontis_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PONTIS_SANITIZER_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests"
    BUILD_RPATH "${PONTIS_FRAMEWORKS_DIR}"
    BUILD_WITH_INSTALL_RPATH OFF)
  target_compile_definitions(${name} PRIVATE
    PONTIS_TEST_APP_DIR="${PONTIS_APP_DIR}"
    PONTIS_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
