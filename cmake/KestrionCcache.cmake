# ccache for every compile. Paths below the base directory are hashed relative to the build
# folder, so a fresh clone on the same machine (or another worktree) hits the cache; a base
# directory given in the environment is kept. Precompiled headers need the sloppiness below.
find_program(KESTRION_CCACHE ccache)
if(KESTRION_CCACHE)
  if(DEFINED ENV{CCACHE_BASEDIR})
    set(KESTRION_CCACHE_BASEDIR $ENV{CCACHE_BASEDIR})
  else()
    set(KESTRION_CCACHE_BASEDIR ${CMAKE_SOURCE_DIR})
  endif()
  # The working directory stays out of the hash: debug information names sources relative to the
  # clone (prefix maps below), so objects are the same in every clone.
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${KESTRION_CCACHE_BASEDIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KESTRION_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

# Source paths in debug information and in __FILE__ relative to the clone, so that the objects (and
# precompiled headers, which ccache hashes by content) of one commit are the same in every clone.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)
