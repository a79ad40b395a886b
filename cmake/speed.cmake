# What keeps the build short: the compiler cache, a fast linker, line
# tables only and unity builds. Included before the first target.

# The compiler cache, shared by every build folder.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# Links with lld, else gold: linking the program takes them about a quarter
# and two fifths of the default linker's time.
include(CheckLinkerFlag)
foreach(linker lld gold)
  check_linker_flag(CXX -fuse-ld=${linker} LQ_HAS_LD_${linker})
  if(LQ_HAS_LD_${linker})
    add_link_options(-fuse-ld=${linker})
    break()
  endif()
endforeach()

# Debug information of the ordinary build: line tables only (-g1), as in
# the sanitizer builds. Backtraces and breakpoints keep their file and line;
# variables and types are left out, which takes about 30% off the compile
# time of each unit against -g. -DLQ_FULL_DEBUG_INFO=ON keeps them.
option(LQ_FULL_DEBUG_INFO "Full debug information (variables, types) in the RelWithDebInfo build" OFF)
if(NOT LQ_FULL_DEBUG_INFO AND NOT LQ_ASAN AND NOT LQ_TSAN AND NOT LQ_FUZZ)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

# Unity builds: each target's sources compiled in batches, so the heavy
# headers (nlohmann-json above all) are parsed and their templates
# instantiated and optimised once per batch instead of once per file. File-
# local helpers of one target must therefore have distinct names.
option(LQ_UNITY "Compile each target's sources in batches (unity build)" ON)
set(CMAKE_UNITY_BUILD ${LQ_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
