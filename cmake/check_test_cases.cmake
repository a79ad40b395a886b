# Checks a shared test executable after its link (cmake -P): the filters of
# its ctest tests together select each of its test cases exactly once, so
# that none is left out of every test or run twice.
#   EXE      the executable
#   FILTERS  <test>=<gtest filter>,<test>=<gtest filter>...
cmake_minimum_required(VERSION 3.25)

# Sets OUT to the full names (Prefix/Suite/0.Name/1) that the executable
# lists with the given extra arguments.
function(list_cases OUT)
  execute_process(COMMAND ${EXE} --gtest_list_tests ${ARGN} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests ${ARGN} failed (${rc})")
  endif()
  # Parameter comments (# GetParam() = ...) may hold list separators.
  string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
  string(REGEX REPLACE "[][;]" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suite)
  set(cases)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\. *$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
      list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${OUT} ${cases} PARENT_SCOPE)
endfunction()

list_cases(all)
string(REPLACE "," ";" filters "${FILTERS}")
foreach(entry IN LISTS filters)
  string(REGEX REPLACE "=.*$" "" test "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" filter "${entry}")
  list_cases(selected --gtest_filter=${filter})
  foreach(case IN LISTS selected)
    string(MD5 key "${case}")
    list(APPEND owner_${key} ${test})
  endforeach()
endforeach()
set(problems)
foreach(case IN LISTS all)
  string(MD5 key "${case}")
  list(LENGTH owner_${key} n)
  if(NOT n EQUAL 1)
    string(JOIN ", " owners ${owner_${key}})
    list(APPEND problems "  ${case}: run by ${n} tests (${owners})")
  endif()
endforeach()
if(problems)
  string(JOIN "\n" problems ${problems})
  message(FATAL_ERROR "${EXE}: each test case must be selected by exactly one lq_test():\n${problems}")
endif()
