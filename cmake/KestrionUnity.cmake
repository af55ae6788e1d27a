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
# Test and benchmark programs batch larger: their sources share most of what they instantiate
# (GoogleTest, fixtures), so a larger batch saves more (an eighth of their compile time against
# batches of 6), and a program is built as a whole anyway.
set(KESTRION_UNITY_PROGRAM_BATCH_SIZE 24)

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
  set(limit ${KESTRION_UNITY_BATCH_SIZE})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(limit ${KESTRION_UNITY_PROGRAM_BATCH_SIZE})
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
    # Only the clone's own sources: a file the build generates may exist at one configure and not
    # at the one before (a build folder inside the clone), and taking it in then would reshuffle
    # the batches and rebuild everything after a mere reconfigure.
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${source} NORMALIZE inside)
    set(generated FALSE)
    if(NOT CMAKE_BINARY_DIR STREQUAL CMAKE_SOURCE_DIR)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${source} NORMALIZE generated)
    endif()
    get_source_file_property(marked ${source} TARGET_DIRECTORY ${target} GENERATED)
    if(NOT inside OR generated OR marked OR NOT EXISTS ${source})
      continue()
    endif()
    get_source_file_property(alone ${source} TARGET_DIRECTORY ${target} KESTRION_ALONE)
    if(alone)
      continue()
    endif()
    list(APPEND batched ${source})
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()

  # Each source goes to the first batch with room that holds no source defining the same
  # file-scope log category constant (the usual `category`, `kCategory`, `logCategory`): two such
  # definitions in one batch would clash.
  set(batches 0)
  foreach(source IN LISTS batched)
    file(STRINGS ${source} lines REGEX "^const (char\\* const|std::string) (k|log)?[cC]ategory =")
    set(names)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^const (char\\* const|std::string) ([A-Za-z]+) =.*" "\\2" name "${line}")
      list(APPEND names ${name})
    endforeach()
    set(chosen ${batches})
    set(index 0)
    while(index LESS batches)
      list(LENGTH batch_${index} size)
      set(fits FALSE)
      if(size LESS limit)
        set(fits TRUE)
        foreach(name IN LISTS names)
          if(name IN_LIST batchNames_${index})
            set(fits FALSE)
          endif()
        endforeach()
      endif()
      if(fits)
        set(chosen ${index})
        break()
      endif()
      math(EXPR index "${index} + 1")
    endwhile()
    if(chosen EQUAL batches)
      math(EXPR batches "${batches} + 1")
    endif()
    list(APPEND batch_${chosen} ${source})
    list(APPEND batchNames_${chosen} ${names})
  endforeach()

  set(batchFiles)
  math(EXPR last "${batches} - 1")
  foreach(index RANGE ${last})
    set(text "")
    foreach(source IN LISTS batch_${index})
      cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE relative)
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(path ${binary}/CMakeFiles/${target}.dir/Batch/batch_${index}.cpp)
    kestrion_write_if_changed(${path} "// Generated: one batch of ${target}.\n${text}")
    list(APPEND batchFiles ${path})
  endforeach()
  set_source_files_properties(${batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batchFiles})
  # A batch includes its sources, and GCC takes an included file for a header: its types of
  # anonymous namespaces inside templates draw a warning meant for headers.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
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
