# Sources compile in batches (unity builds): each source would otherwise load a precompiled header
# and instantiate the same GoogleTest, Eigen and standard templates, which a batch does once.
# Sources keep their helpers in anonymous namespaces under names of their own; a source that
# cannot share a batch sets KESTRION_ALONE. Applied to tests and benchmarks in their
# kestrion_add_* functions and to libraries in kestrion_batch_libraries.
#
# The batch files are written here rather than by CMake's own unity build: they include their
# sources by paths relative to the repository root, so the same commit in another clone yields
# the same batch texts and ccache hits across clones.
option(KESTRION_UNITY "Compile sources in batches" ON)
set(KESTRION_UNITY_BATCH_SIZE 6)

# Writes ${path} only when its text changes, so an unchanged batch does not rebuild.
function(kestrion_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

function(kestrion_unity target)
  if(NOT KESTRION_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(binary ${target} BINARY_DIR)
  set(batched)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE inside)
    if(NOT inside OR NOT EXISTS ${source})
      continue()  # generated at build time, or outside the clone
    endif()
    get_source_file_property(alone ${source} TARGET_DIRECTORY ${target} KESTRION_ALONE)
    # A source with a file-local log category (the usual `category` constant) compiles alone.
    file(STRINGS ${source} local REGEX "^const (char\\* const|std::string) (k|log)?[cC]ategory =")
    if(alone OR local)
      continue()
    endif()
    list(APPEND batched ${source})
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()

  set(index 0)
  set(text "")
  set(inBatch 0)
  set(batchFiles)
  foreach(source IN LISTS batched)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
    string(APPEND text "#include \"${relative}\"\n")
    math(EXPR inBatch "${inBatch} + 1")
    if(inBatch EQUAL KESTRION_UNITY_BATCH_SIZE)
      set(path ${binary}/CMakeFiles/${target}.dir/Batch/batch_${index}.cpp)
      kestrion_write_if_changed(${path} "// Generated: one batch of ${target}.\n${text}")
      list(APPEND batchFiles ${path})
      math(EXPR index "${index} + 1")
      set(text "")
      set(inBatch 0)
    endif()
  endforeach()
  if(inBatch GREATER 0)
    set(path ${binary}/CMakeFiles/${target}.dir/Batch/batch_${index}.cpp)
    kestrion_write_if_changed(${path} "// Generated: one batch of ${target}.\n${text}")
    list(APPEND batchFiles ${path})
  endif()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batchFiles})
  # A batch includes its sources, and GCC takes an included file for a header: its types of
  # anonymous namespaces inside templates draw a warning meant for headers.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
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
