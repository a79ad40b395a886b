# lq_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#         [ENV <VAR=value...>] [TIMEOUT <seconds>] [ALONE])
# A ctest test of GoogleTest cases under the given labels (unit,
# integration, gui, web).
#
# The tests of one folder that carry the same labels share one executable,
# <folder>_<labels>_tests (tests/adapters/jd_web, labels web integration:
# adapters_jd_web_web_integration_tests), compiled as one unit: the headers
# and fixtures they share are compiled and linked once. Each test runs it
# with a filter on the test cases of its own sources. <name> stays a target
# that builds the executable; target_*() settings made on it reach the
# executable at the end of the folder. After each link the filters are
# checked against the executable's test cases: each case is selected by
# exactly one test.
#
# A test gets an executable of its own, named <name>, when it is marked
# ALONE or when its sources register a global test environment or bring
# their own main() (most GUI tests start Tk that way, once per process);
# every test does with -DLQ_SHARED_TEST_EXECUTABLES=OFF.
option(LQ_SHARED_TEST_EXECUTABLES "One executable for the tests of a folder with the same labels" ON)
function(lq_test)
  cmake_parse_arguments(T "ALONE" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(alone ${T_ALONE})
  # The test cases of the sources, as Suite.Name, and the filter that
  # selects them (parameterised and typed cases carry prefixes and indices).
  set(cases)
  set(filter)
  set(ws "[ \t\r\n]*")
  set(id "[A-Za-z_][A-Za-z0-9_]*")
  foreach(src IN LISTS T_SOURCES)
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(READ ${path} text)
    if(text MATCHES "AddGlobalTestEnvironment|int[ \t]+main[ \t]*\\(")
      set(alone TRUE)
    endif()
    string(REGEX MATCHALL "[^A-Za-z0-9_](TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)${ws}\\(${ws}${id}${ws},${ws}${id}"
           hits "${text}")
    foreach(hit IN LISTS hits)
      string(REGEX MATCH "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)${ws}\\(${ws}(${id})${ws},${ws}(${id})" m "${hit}")
      set(case "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
      list(APPEND cases ${case})
      if(CMAKE_MATCH_1 STREQUAL "TEST_P")
        list(APPEND filter "*/${case}/*" "${case}/*")
      elseif(CMAKE_MATCH_1 STREQUAL "TYPED_TEST")
        list(APPEND filter "${CMAKE_MATCH_2}/*.${CMAKE_MATCH_3}")
      elseif(CMAKE_MATCH_1 STREQUAL "TYPED_TEST_P")
        list(APPEND filter "*/${CMAKE_MATCH_2}/*.${CMAKE_MATCH_3}" "${CMAKE_MATCH_2}/*.${CMAKE_MATCH_3}")
      else()
        list(APPEND filter ${case})
      endif()
    endforeach()
  endforeach()
  if(NOT cases OR NOT LQ_SHARED_TEST_EXECUTABLES)
    set(alone TRUE)
  endif()

  if(alone)
    add_executable(${T_NAME} ${T_SOURCES})
    lq_test_executable(${T_NAME})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  else()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(JOIN _ exe ${folder} ${T_LABELS} tests)
    string(MAKE_C_IDENTIFIER ${exe} exe)
    if(NOT TARGET ${exe})
      add_executable(${exe})
      lq_test_executable(${exe})
      # One unit: names that two test files both define clash at compile
      # time instead of silently breaking the one-definition rule.
      set_target_properties(${exe} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
      # (a deferred call expands its arguments when it runs)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL lq_finish_test_executable ${exe})")
    endif()
    target_sources(${exe} PRIVATE ${T_SOURCES})
    target_link_libraries(${exe} PRIVATE ${T_LIBS})
    set_property(TARGET ${exe} APPEND PROPERTY LQ_TEST_NAMES ${T_NAME})
    # The target named after the test.
    if(NOT EXISTS ${PROJECT_BINARY_DIR}/lq_empty.cpp)
      file(WRITE ${PROJECT_BINARY_DIR}/lq_empty.cpp "// the unit of a test's own target\n")
    endif()
    add_library(${T_NAME} OBJECT ${PROJECT_BINARY_DIR}/lq_empty.cpp)
    set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
    add_dependencies(${T_NAME} ${exe})
    string(JOIN : filter ${filter})
    set_property(TARGET ${exe} APPEND PROPERTY LQ_FILTERS "${T_NAME}=${filter}")
    add_test(NAME ${T_NAME} COMMAND ${exe} --gtest_filter=${filter})
  endif()
  # The longest tests have the longest time limits: with no times measured
  # yet, ctest starts them first (tests of a higher COST go first).
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} COST ${T_TIMEOUT}
    ENVIRONMENT "LQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};LQ_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
endfunction()

function(lq_test_executable exe)
  target_link_libraries(${exe} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endfunction()

# At the end of a folder: what its CMakeLists.txt set on the tests' own
# targets goes to the shared executable, and the check of its test cases.
function(lq_finish_test_executable exe)
  get_target_property(names ${exe} LQ_TEST_NAMES)
  foreach(name IN LISTS names)
    get_target_property(dirs ${name} INCLUDE_DIRECTORIES)
    foreach(dir IN LISTS dirs)
      # Outside the project: a library's headers, as system headers.
      if(dir AND NOT dir MATCHES "^(${PROJECT_SOURCE_DIR}|${PROJECT_BINARY_DIR})(/|$)")
        target_include_directories(${exe} SYSTEM PRIVATE ${dir})
      elseif(dir)
        target_include_directories(${exe} PRIVATE ${dir})
      endif()
    endforeach()
    foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES LINK_OPTIONS)
      get_target_property(values ${name} ${prop})
      if(values)
        set_property(TARGET ${exe} APPEND PROPERTY ${prop} ${values})
      endif()
    endforeach()
    get_target_property(deps ${name} MANUALLY_ADDED_DEPENDENCIES)
    list(REMOVE_ITEM deps ${exe})
    if(deps)
      add_dependencies(${exe} ${deps})
    endif()
    get_target_property(sources ${name} SOURCES)
    list(FILTER sources EXCLUDE REGEX "lq_empty\\.cpp$")
    if(sources)
      target_sources(${exe} PRIVATE ${sources})
    endif()
  endforeach()
  get_target_property(filters ${exe} LQ_FILTERS)
  string(REPLACE ";" "," filters "${filters}")
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:${exe}>"
            "-DFILTERS=${filters}" -P ${PROJECT_SOURCE_DIR}/cmake/check_test_cases.cmake
    VERBATIM)
endfunction()

# Adds every immediate subdirectory of DIR that has a CMakeLists.txt, in name
# order, so modules can land one at a time.
function(lq_add_subdirs DIR)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${DIR}/${child} AND EXISTS ${DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${DIR}/${child})
    endif()
  endforeach()
endfunction()

# Sets OUT to every target defined in DIR and the folders below it.
function(lq_targets_below DIR OUT)
  get_property(found DIRECTORY ${DIR} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${DIR} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    lq_targets_below(${d} more)
    list(APPEND found ${more})
  endforeach()
  set(${OUT} ${found} PARENT_SCOPE)
endfunction()

# The target lq_benchmarks builds every benchmark program (an executable that
# links benchmark::benchmark); they are run by hand.
function(lq_benchmarks_target)
  lq_targets_below(${PROJECT_SOURCE_DIR} targets)
  add_custom_target(lq_benchmarks)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if("benchmark::benchmark" IN_LIST libs)
        add_dependencies(lq_benchmarks ${t})
      endif()
    endif()
  endforeach()
endfunction()
