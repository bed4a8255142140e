# Each layer is a static library made of every source under its folder, so
# adding a file never means editing a shared list.
function(vantrel_library name dir)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(_sources)
    add_library(${name} STATIC ${_sources})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

# The ctest tests of a test executable, listed after each link and labelled
# with the executable's name too: one for all its suites, or one per suite
# where the target's VANTREL_PROCESS_PER_SUITE is on. Where its
# VANTREL_PRIVATE_NETWORK is on, each runs in namespaces of its own.
function(vantrel_discover_suites name label)
  set(_ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DTEST_EXECUTABLE=$<TARGET_FILE:${name}>
            "-DTEST_WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR}" "-DTEST_LABELS=${label},${name}"
            "-DTEST_REAL_TIME_SUITES=$<JOIN:$<TARGET_PROPERTY:${name},VANTREL_REAL_TIME_SUITES>,$<COMMA>>"
            "-DTEST_WAITING_TESTS=$<JOIN:$<TARGET_PROPERTY:${name},VANTREL_WAITING_TESTS>,$<COMMA>>"
            "-DTEST_LONG_TESTS=$<JOIN:$<TARGET_PROPERTY:${name},VANTREL_LONG_TESTS>,$<COMMA>>"
            "-DTEST_SERIAL_TESTS=$<JOIN:$<TARGET_PROPERTY:${name},VANTREL_SERIAL_TESTS>,$<COMMA>>"
            "-DTEST_PROCESS_PER_SUITE=$<BOOL:$<TARGET_PROPERTY:${name},VANTREL_PROCESS_PER_SUITE>>"
            "-DTEST_PRIVATE_NETWORK=$<$<BOOL:$<TARGET_PROPERTY:${name},VANTREL_PRIVATE_NETWORK>>:${PROJECT_SOURCE_DIR}/tests/support/private-network.sh>"
            "-DCTEST_FILE=${_ctest_file}" -P "${PROJECT_SOURCE_DIR}/cmake/VantrelGTestSuites.cmake"
    BYPRODUCTS "${_ctest_file}"
    VERBATIM)
  # Until the executable is built, ctest shows it as not built.
  set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(WRITE "${_include_file}"
    "if(EXISTS [=[${_ctest_file}]=])\n"
    "  include([=[${_ctest_file}]=])\n"
    "else()\n"
    "  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
endfunction()

# One test executable per folder of tests/, labelled by subsystem.
function(vantrel_test_folder name dir label)
  file(GLOB _sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE vantrel_test_support ${ARGN})
  vantrel_discover_suites(${name} "${label}")
endfunction()

# X11's headers define macros (Status, Bool, None, Success) that break every
# later file of a unity batch naming one, so the files that include them are
# compiled on their own: every source under platform/x11 (the only product
# folder that may include them) and the X test support. Called once the
# folders holding their targets are added.
function(vantrel_compile_x11_sources_alone)
  file(GLOB _x11_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/platform/x11/*.cpp")
  set_source_files_properties(${_x11_sources} DIRECTORY "${PROJECT_SOURCE_DIR}/platform"
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(VANTREL_BUILD_TESTS)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/support/XTestServer.cpp"
                                "${PROJECT_SOURCE_DIR}/tests/support/x_test_client.cpp"
                                DIRECTORY "${PROJECT_SOURCE_DIR}/tests" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# A sanitized tree is built without optimization, and the few files that walk
# every byte of a body or every pixel of a frame one call at a time made the
# suite processor-bound: a 20 MB command took ten seconds to read, and the
# screen's conversion and the encoder's unit splitting took most of a core
# per stream. Optimized, the sanitizers still check every access in them.
# Called once the folders holding their targets are added.
function(vantrel_optimize_hot_sources)
  if(NOT (VANTREL_SANITIZE OR VANTREL_TSAN))
    return()
  endif()
  set_source_files_properties("${PROJECT_SOURCE_DIR}/core/json/Json.cpp"
                              "${PROJECT_SOURCE_DIR}/core/encoding/Base64.cpp"
                              DIRECTORY "${PROJECT_SOURCE_DIR}/core" PROPERTIES COMPILE_OPTIONS -O2)
  set_source_files_properties("${PROJECT_SOURCE_DIR}/platform/media/BgrxToYuv.cpp"
                              "${PROJECT_SOURCE_DIR}/platform/media/NalUnits.cpp"
                              "${PROJECT_SOURCE_DIR}/platform/media/H264UnchangedPictures.cpp"
                              "${PROJECT_SOURCE_DIR}/platform/media/FrameScalerSwscale.cpp"
                              DIRECTORY "${PROJECT_SOURCE_DIR}/platform" PROPERTIES COMPILE_OPTIONS -O2)
  if(VANTREL_BUILD_TESTS)
    # The test screen's painter, whose noise is drawn a pixel at a time.
    set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/support/x_test_client.cpp"
                                DIRECTORY "${PROJECT_SOURCE_DIR}/tests" PROPERTIES COMPILE_OPTIONS -O2)
  endif()
endfunction()
