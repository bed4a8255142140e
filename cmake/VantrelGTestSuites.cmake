# Run after a test executable is linked: lists its tests and writes the ctest
# tests that run them. With TEST_PROCESS_PER_SUITE, one test per test suite
# (`<suite>.*`), so suites that start servers or play media run in parallel
# and a hang names its suite; otherwise one test, named after the executable,
# runs every suite in one process: a sanitized process costs about a
# core-second to start and stop, more than most suites take. A failure still
# names the failing case: gtest prints it in the output.
# ctest's parallel jobs are half cores (scripts/test.sh runs twice as many
# as there are cores): a test takes two, a core, unless TEST_WAITING_TESTS
# names it (a suite, or the executable for the run of its other suites): it
# mostly waits on a window, a network namespace or a timer and takes one, so
# two such runs share a core. Suites named in TEST_REAL_TIME_SUITES play
# sound or video against a clock: each takes eight, four cores, so a busy
# machine does not starve it. Suites named in either list, and the cases of
# a "Shards" suite, get a process of their own. Tests named in
# TEST_LONG_TESTS run for a minute or more on two cores: a high cost starts
# them first, so they do not trail a run on few cores. Tests named in
# TEST_SERIAL_TESTS measure the product's latency or memory against what it
# promises: they run alone, with no other test on the machine. With TEST_PRIVATE_NETWORK
# (tests/support/private-network.sh) each test runs through that script, in
# namespaces where no other host, bus or avahi-daemon of the machine is seen.
#   -DTEST_EXECUTABLE= -DTEST_WORKING_DIR= -DTEST_LABELS=a,b -DCTEST_FILE=
#   [-DTEST_REAL_TIME_SUITES=a,b] [-DTEST_WAITING_TESTS=a,b] [-DTEST_LONG_TESTS=a,b] [-DTEST_SERIAL_TESTS=a,b]
#   [-DTEST_PROCESS_PER_SUITE=ON] [-DTEST_PRIVATE_NETWORK=<script>]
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
string(REPLACE "," ";" _waiting "${TEST_WAITING_TESTS}")
string(REPLACE "," ";" _long "${TEST_LONG_TESTS}")
string(REPLACE "," ";" _serial "${TEST_SERIAL_TESTS}")
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_script "")
set(_launcher "")
if(TEST_PRIVATE_NETWORK)
  set(_launcher "sh [=[${TEST_PRIVATE_NETWORK}]=] ")
endif()
set(_shared_filter "")
set(_sharded OFF)
macro(_add_ctest _name _filter _processors)
  set(_cost "")
  if("${_name}" IN_LIST _long)
    set(_cost " COST 1000")
  endif()
  if("${_name}" IN_LIST _serial)
    string(APPEND _cost " RUN_SERIAL ON")
  endif()
  string(APPEND _script
    "add_test([=[${_name}]=] ${_launcher}[=[${TEST_EXECUTABLE}]=] [=[--gtest_filter=${_filter}]=])\n"
    "set_tests_properties([=[${_name}]=] PROPERTIES WORKING_DIRECTORY [=[${TEST_WORKING_DIR}]=]"
    " LABELS [=[${_labels}]=] PROCESSORS ${_processors}${_cost})\n")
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
      _add_ctest("${_suite}" "${_suite}.*" 8)
    elseif("${_suite}" IN_LIST _waiting)
      _add_ctest("${_suite}" "${_suite}.*" 1)
    elseif(TEST_PROCESS_PER_SUITE)
      _add_ctest("${_suite}" "${_suite}.*" 2)
    else()
      list(APPEND _shared_filter "${_suite}.*")
    endif()
  elseif(_sharded AND _line MATCHES "^  ([^ ]+)")
    _add_ctest("${_suite}.${CMAKE_MATCH_1}" "${_suite}.${CMAKE_MATCH_1}" 2)
  endif()
endforeach()
if(_shared_filter)
  get_filename_component(_executable_name "${TEST_EXECUTABLE}" NAME)
  list(JOIN _shared_filter ":" _shared_filter)
  if("${_executable_name}" IN_LIST _waiting)
    _add_ctest("${_executable_name}" "${_shared_filter}" 1)
  else()
    _add_ctest("${_executable_name}" "${_shared_filter}" 2)
  endif()
endif()
file(WRITE "${CTEST_FILE}" "${_script}")
