# Files that tests load at run time (message catalogue, stand-in and plug-in libraries): a
# folder that builds one adds it here with add_dependencies(qlx_test_prerequisites <target>),
# and every test program is built after them.
add_custom_target(qlx_test_prerequisites)

# qlx_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...])
# Builds a GoogleTest program and registers it with ctest.
# Labels: unit, system, fuzz, bench; add "threaded" for tests that also run under tsan.
function(qlx_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE qlx_base ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${target} qlx_test_prerequisites)
  # One ctest entry per test program: its cases run in sequence, programs run in parallel.
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    LABELS "${ARG_LABELS}"
    TIMEOUT 600
    ENVIRONMENT "QLX_LIB_DIR=${CMAKE_BINARY_DIR}/lib;QLX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# qlx_add_folder_tests(<folder> LIBS ...)
# One test program per <folder>/*_test.cpp. Labels come from the file name:
#   x_test.cpp -> unit; x_system_test.cpp -> system;
#   x_threaded_test.cpp / x_system_threaded_test.cpp -> also "threaded" (run under tsan).
function(qlx_add_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    set(labels unit)
    if(name MATCHES "_system_")
      set(labels system)
    endif()
    if(name MATCHES "_threaded_test$")
      list(APPEND labels threaded)
    endif()
    get_filename_component(parent ${folder} DIRECTORY)
    get_filename_component(parent ${parent} NAME)
    qlx_add_gtest(${parent}_${name} SOURCES ${src} LIBS ${ARG_LIBS} LABELS ${labels})
  endforeach()
endfunction()
