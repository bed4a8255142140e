# Run after a test executable is linked: lists its tests and writes the ctest
# tests that run them. With TEST_PROCESS_PER_SUITE, one test per test suite
# (`<suite>.*`), so suites that start servers or play media run in parallel
# and a hang names its suite; otherwise one test, named after the executable,
# runs every suite in one process: a sanitized process costs about a
# core-second to start and stop, more than most suites take. A failure still
# names the failing case: gtest prints it in the output.
# Suites named in TEST_REAL_TIME_SUITES play sound or video against a clock:
# ctest counts each as four of its parallel jobs, so a busy machine does not
# starve it. They, and the cases of a "Shards" suite, get a process of their
# own either way.
#   -DTEST_EXECUTABLE= -DTEST_WORKING_DIR= -DTEST_LABELS=a,b -DCTEST_FILE=
#   [-DTEST_REAL_TIME_SUITES=a,b] [-DTEST_PROCESS_PER_SUITE=ON]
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
set(_shared_filter "")
set(_sharded OFF)
macro(_add_ctest _name _filter _processors)
  string(APPEND _script
    "add_test([=[${_name}]=] [=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_filter}]=])\n"
    "set_tests_properties([=[${_name}]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
    " LABELS [=[${_labels}]=]${_processors})\n")
endmacro()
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
    if("${_suite}" IN_LIST _real_time)
      _add_ctest("${_suite}" "${_suite}.*" " PROCESSORS 4")
    elseif(TEST_PROCESS_PER_SUITE)
      _add_ctest("${_suite}" "${_suite}.*" "")
    else()
      list(APPEND _shared_filter "${_suite}.*")
    endif()
  elseif(_sharded AND _line MATCHES "^  ([^ ]+)")
    _add_ctest("${_suite}.${CMAKE_MATCH_1}" "${_suite}.${CMAKE_MATCH_1}" "")
  endif()
endforeach()
if(_shared_filter)
  get_filename_component(_executable_name "${TEST_EXECUTABLE}" NAME)
  list(JOIN _shared_filter ":" _shared_filter)
  _add_ctest("${_executable_name}" "${_shared_filter}" "")
endif()
file(WRITE "${CTEST_FILE}" "${_script}")
