# Fuzz targets: kestrion_add_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>)
#
# Every build gets a replay program that feeds each file of the seed corpus to the target once,
# registered as a test, so every reproducer stays a regression test. With -DKESTRION_FUZZ=ON and
# clang the real libFuzzer binary fuzz_<name> is built as well (scripts/fuzz.sh).
option(KESTRION_FUZZ "Build libFuzzer targets (clang only)" OFF)
if(KESTRION_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KESTRION_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  # Instrument every library so coverage reaches into the readers.
  # Undefined behaviour stops the run like a crash does, so the input that caused it is kept.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  # The checks put into every access keep loops marked for vectorisation scalar; clang says so for
  # each of them, which tells nothing about the code in this build.
  add_compile_options(-Wno-pass-failed)
  add_link_options(-fsanitize=address,undefined)
endif()

function(kestrion_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
  endif()
  # The replay main is the same for every target: compiled once.
  if(NOT TARGET kestrion_fuzz_replay_main)
    add_library(kestrion_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/fuzz/common/ReplayMain.cpp)
    kestrion_warnings(kestrion_fuzz_replay_main)
  endif()
  add_executable(fuzz_replay_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_replay_${name} PRIVATE kestrion_fuzz_replay_main ${ARG_LIBS})
  kestrion_warnings(fuzz_replay_${name})
  add_test(NAME fuzz_replay.${name} COMMAND fuzz_replay_${name} ${ARG_CORPUS})
  set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT "${KESTRION_TEST_ENVIRONMENT}")
  if(KESTRION_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()
