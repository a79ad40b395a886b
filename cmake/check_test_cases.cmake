# Checks a shared test executable after its link (cmake -P): each of its
# test cases belongs to exactly one ctest test, so that none is left out of
# every filter or run twice.
#   EXE     the executable
#   CLAIMS  <test>:<Suite.Name>|<Suite.Name>...,<test>:...  each test's cases
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EXE} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc})")
endif()
# Owner of each claimed case, as variables owner_<Suite.Name>.
string(REPLACE "," ";" claims "${CLAIMS}")
foreach(claim IN LISTS claims)
  string(REGEX REPLACE ":.*$" "" test "${claim}")
  string(REGEX REPLACE "^[^:]*:" "" cases "${claim}")
  string(REPLACE "|" ";" cases "${cases}")
  foreach(case IN LISTS cases)
    list(APPEND owner_${case} ${test})
  endforeach()
endforeach()
# The listing: "Suite." lines (Prefix/Suite., Suite/0. for parameterised and
# typed suites), each followed by its "  Name" lines (Name/0 likewise).
string(REPLACE "\n" ";" lines "${listing}")
set(suite)
set(problems)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
    string(REGEX REPLACE "/[0-9]+$" "" suite "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^.*/" "" suite "${suite}")
  elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_]*)")
    set(case "${suite}.${CMAKE_MATCH_1}")
    list(REMOVE_DUPLICATES owner_${case})
    list(LENGTH owner_${case} n)
    if(NOT n EQUAL 1)
      list(APPEND problems "  ${case}: run by ${n} tests (${owner_${case}})")
    endif()
  endif()
endforeach()
if(problems)
  string(JOIN "\n" problems ${problems})
  message(FATAL_ERROR "${EXE}: each test case must belong to exactly one lq_test():\n${problems}")
endif()
