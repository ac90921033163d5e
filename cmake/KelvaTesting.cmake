# Test helpers shared by every folder.
#
#   kelva_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [LABELS unit|net|interop|python])
#
# One ctest entry per GoogleTest binary; the label says what it needs: unit (no network),
# net (namespace test bed), interop (Aravis peer), python. The whole suite runs inside a
# fresh network namespace (testing/netns/isolated); each net or interop test runs in a further
# namespace of its own and builds its test bed there.
enable_testing()
find_package(GTest REQUIRED)

# How tests start programs (no shell; a failed start named) and copies of programs placed where
# another user or the dynamic loader can take them (testing/process/ChildProcess.h).
add_library(kelva_test_process INTERFACE)
target_include_directories(kelva_test_process INTERFACE ${PROJECT_SOURCE_DIR}/testing/process)

function(kelva_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # Tests on the namespace test bed each get a network namespace of their own, so parallel
  # tests never see each other's cameras, broadcasts or ports.
  if("net" IN_LIST T_LABELS OR "interop" IN_LIST T_LABELS)
    add_test(NAME ${T_NAME} COMMAND ${PROJECT_SOURCE_DIR}/testing/netns/isolated $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
  set(timeout 300)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  set(environment "KELVA_SOURCE_DIR=${PROJECT_SOURCE_DIR};KELVA_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(KELVA_SANITIZE STREQUAL "thread")
    list(APPEND environment "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${timeout} ENVIRONMENT "${environment}")
endfunction()

# Runs a test's program once more as <NAME>_<SUFFIX> with extra environment settings (e.g. the
# stream tests on each receive path). Call it in the directory that added the test.
function(kelva_add_test_variant NAME SUFFIX)
  get_test_property(${NAME} LABELS labels)
  get_test_property(${NAME} TIMEOUT timeout)
  get_test_property(${NAME} ENVIRONMENT environment)
  if("net" IN_LIST labels OR "interop" IN_LIST labels)
    add_test(NAME ${NAME}_${SUFFIX} COMMAND ${PROJECT_SOURCE_DIR}/testing/netns/isolated $<TARGET_FILE:${NAME}>)
  else()
    add_test(NAME ${NAME}_${SUFFIX} COMMAND ${NAME})
  endif()
  set_tests_properties(${NAME}_${SUFFIX} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                       ENVIRONMENT "${environment};${ARGN}")
endfunction()

# Sanitizer builds: undefined behaviour fails the test that shows it instead of printing a
# line and passing. ctest reads this file before any test starts, so every test (and every
# program a test starts) inherits the options; options the caller set are kept.
if(KELVA_SANITIZE)
  set(_kelva_sanitizer_env ${CMAKE_BINARY_DIR}/KelvaSanitizerEnv.cmake)
  file(WRITE ${_kelva_sanitizer_env}
       "if(NOT DEFINED ENV{UBSAN_OPTIONS})\n  set(ENV{UBSAN_OPTIONS} \"halt_on_error=1:print_stacktrace=1\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_kelva_sanitizer_env})
endif()
