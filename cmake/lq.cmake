# lq_test(NAME <name> SOURCES <files...> LIBS <targets...> LABELS <labels...>
#         [ENV <VAR=value...>])
# One GoogleTest executable registered with ctest under the given labels
# (unit, integration, gui, web).
function(lq_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LQ_SOURCE_DIR=${PROJECT_SOURCE_DIR};LQ_BINARY_DIR=${PROJECT_BINARY_DIR};${T_ENV}")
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
