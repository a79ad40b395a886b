# What keeps the build short: the compiler cache, a fast linker, unity
# builds and a precompiled header for the tests. Included before the first
# target.

# The compiler cache, shared by every build folder. Units that use a
# precompiled header are cached only with these sloppiness settings.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(LQ_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${LQ_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER ${LQ_LAUNCHER})
endif()

# Links with lld, else gold: they take about 45% and 65% of the default
# linker's time on our debug-info-heavy executables.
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

# A precompiled header for the test executables (GoogleTest, nlohmann-json
# and the standard headers they use), compiled once and reused by each of
# them (lq_precompiled_headers() at the end of the top-level CMakeLists.txt).
# It takes about 6% off their compile time. The libraries take none: in
# their unity batches it saved nothing measurable. GCC only: clang refuses
# a header compiled with other macro definitions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(LQ_PCH "A precompiled header for the test executables" ON)
else()
  set(LQ_PCH OFF)
endif()

function(lq_precompiled_headers)
  if(NOT LQ_PCH)
    return()
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/lq_test_pch.cpp "// the precompiled header's own unit\n")
  add_library(lq_test_pch OBJECT ${PROJECT_BINARY_DIR}/lq_test_pch.cpp)
  target_link_libraries(lq_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(lq_test_pch PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream> <functional> <map> <memory>
    <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
  lq_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(test ${t} LQ_TEST)
    if(test)
      target_precompile_headers(${t} REUSE_FROM lq_test_pch)
    endif()
  endforeach()
endfunction()
