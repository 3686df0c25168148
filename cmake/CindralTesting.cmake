# cindral_add_tests(<module> <library>... [DIRECTORY <dir>] [LABELS <label>...])
#
# Every <dir>/*.cc file beside the calling CMakeLists.txt (<dir> is "tests" unless
# given) becomes one GoogleTest executable named <module>_<file>, linked against the
# given libraries, with its test cases registered individually with ctest under the
# label <module>.
function(cindral_add_tests module)
  if(NOT CINDRAL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "DIRECTORY" "LABELS" ${ARGN})
  if(NOT ARG_DIRECTORY)
    set(ARG_DIRECTORY tests)
  endif()
  # Further labels go on the directory: a list in the discovered tests' PROPERTIES would keep
  # only its first item.
  if(ARG_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIRECTORY}/*.cc)
  foreach(src IN LISTS sources)
    get_filename_component(name ${src} NAME_WE)
    set(target ${module}_${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      CINDRAL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIRECTORY}/data"
      CINDRAL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${module}" TIMEOUT 300)
  endforeach()
endfunction()
