# One test executable per test folder: kestrion_add_test(<name> SOURCES ... LIBS ...)
function(kestrion_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  kestrion_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRION_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures;KESTRION_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# Benchmarks: kestrion_add_bench(<name> SOURCES ... LIBS ...)
function(kestrion_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
  kestrion_warnings(${name})
endfunction()
