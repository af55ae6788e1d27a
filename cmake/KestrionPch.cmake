# Precompiled headers: the heavy third-party headers are parsed once per target (once for all
# tests, once for all benchmarks) instead of once per source file.
#
# Library targets get theirs from kestrion_precompile_libraries(), called once at the end of the
# top-level CMakeLists.txt: it sees every library target, so a library added in a new folder is covered
# without an edit. Tests and benchmarks get theirs inside kestrion_add_test/kestrion_add_bench.
option(KESTRION_PCH "Use precompiled headers" ON)

# Used by (almost) every source of the project.
set(KESTRION_PCH_COMMON
  <algorithm> <functional> <map> <memory> <optional> <set> <string> <unordered_map> <utility> <vector>
  <Eigen/Core> <fmt/format.h>)
# A library needs this many sources before its own header pays off.
set(KESTRION_PCH_MIN_SOURCES 4)


# An executable whose only job is to hold one precompiled header that many targets reuse, made on
# the first call: kestrion_pch_holder(<name> [OPENMP] HEADERS <headers>... LIBS <libraries>...).
# An OPENMP holder compiles with OpenMP, and only targets that use OpenMP reuse it (the flag
# defines a macro the header must agree on).
function(kestrion_pch_holder name)
  if(TARGET ${name})
    return()
  endif()
  cmake_parse_arguments(ARG "OPENMP" "" "HEADERS;LIBS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  # Written only when its text changes: a reconfigure must not rebuild the holder.
  kestrion_write_if_changed(${source} "// Holds the shared precompiled header ${name}.\nint main() { return 0; }\n")
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fPIC)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_OPENMP)
    target_link_libraries(${name} PRIVATE OpenMP::OpenMP_CXX)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  kestrion_warnings(${name})
endfunction()

# `target` compiles with the holder's header: with -fPIC, which Qt asks of its users anyway, with
# OpenMP where the holder has it, and with the holder's libraries, for their include folders.
function(kestrion_pch_reuse target holder)
  target_precompile_headers(${target} REUSE_FROM ${holder})
  target_compile_options(${target} PRIVATE -fPIC)
  get_target_property(libraries ${holder} LINK_LIBRARIES)
  target_link_libraries(${target} PRIVATE ${libraries})
endfunction()

# Tests share one header: GoogleTest, Eigen, {fmt} and the standard library.
function(kestrion_pch_test target)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_pch_holder(kestrion_pch_tests OPENMP HEADERS ${KESTRION_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>
    LIBS GTest::gmock GTest::gtest Eigen3::Eigen fmt::fmt)
  kestrion_test_optimisation(kestrion_pch_tests)
  kestrion_pch_reuse(${target} kestrion_pch_tests)
endfunction()

function(kestrion_pch_bench target)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_pch_holder(kestrion_pch_bench OPENMP HEADERS ${KESTRION_PCH_COMMON} <benchmark/benchmark.h>
    LIBS benchmark::benchmark Eigen3::Eigen fmt::fmt)
  kestrion_pch_reuse(${target} kestrion_pch_bench)
endfunction()

# Every library target with enough sources and no header of its own yet. The libraries share two
# headers, one for those that use OpenMP and one for the rest, instead of one per library.
function(kestrion_precompile_libraries)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_library_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    kestrion_source_count(${target} count)
    if(own OR reused OR count LESS KESTRION_PCH_MIN_SOURCES)
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if("OpenMP::OpenMP_CXX" IN_LIST libraries)
      kestrion_pch_holder(kestrion_pch_libraries_openmp OPENMP HEADERS ${KESTRION_PCH_COMMON} LIBS Eigen3::Eigen fmt::fmt)
      kestrion_pch_reuse(${target} kestrion_pch_libraries_openmp)
    else()
      kestrion_pch_holder(kestrion_pch_libraries HEADERS ${KESTRION_PCH_COMMON} LIBS Eigen3::Eigen fmt::fmt)
      kestrion_pch_reuse(${target} kestrion_pch_libraries)
    endif()
  endforeach()
endfunction()
