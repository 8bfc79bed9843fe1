# Helpers that keep the per-folder CMake files short: every .cpp below a
# folder belongs to its library, every *_test.cpp below a test folder is one
# test program.

# nvt_core_library(<subsystem> [DEPS <targets>...])
# Builds src/core/<subsystem>/**/*.cpp into the static library qel_<subsystem>.
function(nvt_core_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  if(NOT sources)
    message(FATAL_ERROR "qel_${name}: no source file below src/core/${name}/")
  endif()
  add_library(qel_${name} STATIC ${sources})
  target_include_directories(qel_${name} PUBLIC
    "${PROJECT_SOURCE_DIR}/src/core" "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(qel_${name} PUBLIC ${ARG_DEPS})
  # The core's own symbols are not part of any program's interface.
  set_target_properties(qel_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# nvt_test_folder(<folder> LABEL <label> DEPS <targets>...)
# One test program per <folder>/**/*_test.cpp, registered with CTest.
function(nvt_test_folder folder)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp")
  foreach(dep IN LISTS ARG_DEPS)
    if(NOT TARGET ${dep})
      message(FATAL_ERROR "tests/${folder}: the library ${dep} does not exist")
    endif()
  endforeach()
  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    set(target "${ARG_LABEL}_${stem}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} nvt_test_support GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABEL}" ENVIRONMENT "NVT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# nvt_qt_test_folder(<folder> LABEL <label> DEPS <targets>...)
# As nvt_test_folder, for tests of the Qt application: each program starts with a
# QApplication on the offscreen platform and a private settings store
# (tests/app/support/app_test_main.cpp).
function(nvt_qt_test_folder folder)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(stem "${src}" NAME_WE)
    set(target "${ARG_LABEL}_${stem}")
    add_executable(${target} "${src}")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} nvt_app_test_main nvt_test_support GTest::gtest GTest::gmock)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABEL}"
                 ENVIRONMENT "NVT_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;QT_QPA_PLATFORM=offscreen"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
