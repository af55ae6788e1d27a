# What every test runs with: offscreen Qt, the fixtures, the binaries, and in sanitizer builds the
# leak suppressions (third-party one-time allocations only), their path quoted: the sanitizers
# split their options at spaces and colons.
set(KESTRION_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KESTRION_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures;KESTRION_BIN=${CMAKE_BINARY_DIR}/bin")
if(KESTRION_SANITIZE)
  list(APPEND KESTRION_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions='${CMAKE_SOURCE_DIR}/tests/lsan.supp':print_suppressions=0")
endif()

find_program(KESTRION_ENV_PROGRAM env REQUIRED)

# Test code compiles at -O1 in optimised builds: a third faster to compile than -O2, and the work
# it checks runs in the libraries, which keep the build's level. Code generation at -O1 keeps IEEE
# arithmetic as -O2 does (no contraction to fused multiply-adds on this target), so the numerics
# the tests compare are the same. Sanitizer builds keep their own level.
function(kestrion_test_optimisation target)
  if(NOT KESTRION_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  endif()
endfunction()

# One test executable per test folder: kestrion_add_test(<name> SOURCES ... LIBS ...)
function(kestrion_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every program gets the GL driver's leak hooks: GL contexts come in through many libraries.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} KestrionGlDriverLeaks GTest::gmock GTest::gtest_main)
  kestrion_warnings(${name})
  kestrion_test_optimisation(${name})
  kestrion_pch_test(${name})
  kestrion_unity(${name})
  # The environment goes through the test launcher: a list given as the ENVIRONMENT property of the
  # discovered tests keeps only its first entry. Discovery runs in the same environment. The
  # launcher is the system's env: `cmake -E env` costs as much to start as a short test.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${KESTRION_ENV_PROGRAM};${KESTRION_TEST_ENVIRONMENT}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# Paths of this build a test program reads (kestrion_test_paths(<target> <name> <value> ...), names
# from tests/support/BuildPaths.h, values may hold generator expressions). They go into one small
# generated source of the program instead of compile definitions, so its other sources carry no
# path of the clone and another clone of the same commit hits ccache on them.
function(kestrion_test_paths target)
  set(text "// Generated: the paths of this build that ${target} reads.\n#include \"tests/support/BuildPaths.h\"\n\nnamespace Kestrion::BuildPaths\n{\n")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name value)
    string(APPEND text "const char* const ${name} = \"${value}\";\n")
  endwhile()
  string(APPEND text "}\n")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_BuildPaths.cpp)
  file(GENERATE OUTPUT ${source} CONTENT "${text}")
  set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES GENERATED TRUE KESTRION_ALONE TRUE
    SKIP_PRECOMPILE_HEADERS TRUE)
  target_sources(${target} PRIVATE ${source})
endfunction()

# Benchmarks: kestrion_add_bench(<name> SOURCES ... LIBS ...)
function(kestrion_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} KestrionBenchMain)
  kestrion_warnings(${name})
  kestrion_pch_bench(${name})
  kestrion_unity(${name})
endfunction()

# Adds every immediate sub-folder that has a CMakeLists.txt, in name order, so that a new folder
# needs no edit of its parent.
function(kestrion_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
