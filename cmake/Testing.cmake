# The test executables. Tests discover their cases so ctest -j spreads them.
include(GoogleTest)

# corvane_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): a GoogleTest executable
# registered with CTest.
function(corvane_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  corvane_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# pui_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s]): a GoogleTest executable with the
# widget-test main (pui_testmain, platform/ui/tests/support), registered with CTest case by case
# on the offscreen platform.
function(pui_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  corvane_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} pui_testmain)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES
                       PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "gui"
                                  ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
