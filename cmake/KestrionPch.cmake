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


# An executable whose only job is to hold one precompiled header that many executables reuse.
# Holder and reusers compile with -fPIC, which Qt asks of its users anyway, and with OpenMP, which
# the module's users need anyway, so that the header fits every reuser. Reusers also get the holder's libraries, for their include folders.
function(kestrion_pch_holder name)
  if(TARGET ${name})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  file(WRITE ${source} "// Holds the shared precompiled header ${name}.\nint main() { return 0; }\n")
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fPIC)
  target_link_libraries(${name} PRIVATE ${ARGN} OpenMP::OpenMP_CXX)
  kestrion_warnings(${name})
endfunction()

# Tests share one header: GoogleTest, Eigen, {fmt} and the standard library.
function(kestrion_pch_test target)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_pch_holder(kestrion_pch_tests GTest::gmock GTest::gtest Eigen3::Eigen fmt::fmt)
  kestrion_test_optimisation(kestrion_pch_tests)
  target_precompile_headers(kestrion_pch_tests PRIVATE ${KESTRION_PCH_COMMON} <gtest/gtest.h> <gmock/gmock.h>)
  target_precompile_headers(${target} REUSE_FROM kestrion_pch_tests)
  target_compile_options(${target} PRIVATE -fPIC)
  target_link_libraries(${target} PRIVATE Eigen3::Eigen fmt::fmt OpenMP::OpenMP_CXX)
endfunction()

function(kestrion_pch_bench target)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_pch_holder(kestrion_pch_bench benchmark::benchmark Eigen3::Eigen fmt::fmt)
  target_precompile_headers(kestrion_pch_bench PRIVATE ${KESTRION_PCH_COMMON} <benchmark/benchmark.h>)
  target_precompile_headers(${target} REUSE_FROM kestrion_pch_bench)
  target_compile_options(${target} PRIVATE -fPIC)
  target_link_libraries(${target} PRIVATE Eigen3::Eigen fmt::fmt OpenMP::OpenMP_CXX)
endfunction()

# Every library target with enough sources and no header of its own yet.
function(kestrion_precompile_libraries)
  if(NOT KESTRION_PCH)
    return()
  endif()
  kestrion_library_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    kestrion_source_count(${target} count)
    if(NOT own AND NOT reused AND NOT count LESS KESTRION_PCH_MIN_SOURCES)
      target_precompile_headers(${target} PRIVATE ${KESTRION_PCH_COMMON})
    endif()
  endforeach()
endfunction()
