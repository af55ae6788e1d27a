# Sources compile in batches (unity builds): each source would otherwise load a precompiled header
# and instantiate the same GoogleTest, Eigen and standard templates, which a batch does once.
# Sources keep their helpers in anonymous namespaces under names of their own; a source that
# cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION. Applied to tests and benchmarks in their
# kestrion_add_* functions and to libraries in kestrion_batch_libraries.
option(KESTRION_UNITY "Compile sources in batches" ON)
function(kestrion_unity target)
  if(KESTRION_UNITY)
    # A source with a file-local log category (the usual `category` constant) compiles alone.
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${source})
        set(source ${folder}/${source})
      endif()
      if(NOT EXISTS ${source})
        continue()  # generated at build time
      endif()
      file(STRINGS ${source} local REGEX "^const (char\\* const|std::string) (k|log)?[cC]ategory =")
      if(local)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    # A batch includes its sources, and GCC takes an included file for a header: its types of
    # anonymous namespaces inside templates draw a warning meant for headers.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Libraries with a few sources or more, wherever they were added; called once at the end of the
# top-level CMakeLists.txt.
set(KESTRION_UNITY_MIN_SOURCES 4)
function(kestrion_batch_libraries)
  kestrion_library_targets(targets)
  foreach(target IN LISTS targets)
    kestrion_source_count(${target} count)
    if(NOT count LESS KESTRION_UNITY_MIN_SOURCES)
      kestrion_unity(${target})
    endif()
  endforeach()
endfunction()
