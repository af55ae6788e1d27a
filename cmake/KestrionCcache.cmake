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
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${KESTRION_CCACHE_BASEDIR}
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KESTRION_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()
