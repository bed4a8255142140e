# Run after a test executable is linked: lists its tests and writes one ctest
# test per test suite (`<suite>.*`), so ctest starts each sanitized executable
# once per suite rather than once per test case. A failure still names the
# failing case: gtest prints it in the suite's output.
# Suites named in TEST_REAL_TIME_SUITES play sound or video against a clock:
# ctest counts each as four of its parallel jobs, so a busy machine does not
# starve it.
#   -DTEST_EXECUTABLE= -DTEST_WORKING_DIR= -DTEST_LABELS=a,b -DCTEST_FILE=
#   [-DTEST_REAL_TIME_SUITES=a,b]
cmake_policy(SET CMP0057 NEW)  # if(IN_LIST)
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  OUTPUT_VARIABLE _listing
  ERROR_VARIABLE _errors
  RESULT_VARIABLE _status
  TIMEOUT 60)
if(NOT _status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${_status}):\n${_listing}${_errors}")
endif()

string(REPLACE "," ";" _labels "${TEST_LABELS}")
string(REPLACE "," ";" _real_time "${TEST_REAL_TIME_SUITES}")
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_script "")
set(_sharded OFF)
foreach(_line IN LISTS _lines)
  # Suite lines start in column one and end in "." (before any "# TypeParam" note).
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    # A parameterized suite instantiated as "Shards" splits heavy work on
    # purpose: each of its cases gets a process of its own, so they run in
    # parallel.
    if(_suite MATCHES "^Shards/")
      set(_sharded ON)
      continue()
    endif()
    set(_sharded OFF)
    set(_name "${_suite}")
    set(_filter "${_suite}.*")
  elseif(_sharded AND _line MATCHES "^  ([^ ]+)")
    set(_name "${_suite}.${CMAKE_MATCH_1}")
    set(_filter "${_name}")
  else()
    continue()
  endif()
  set(_processors "")
  if("${_suite}" IN_LIST _real_time)
    set(_processors " PROCESSORS 4")
  endif()
  string(APPEND _script
    "add_test([=[${_name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_filter}]=])\n"
    "set_tests_properties([=[${_name}]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
    " LABELS [=[${_labels}]=]${_processors})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${_script}")
