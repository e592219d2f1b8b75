# Helpers that declare one subsystem's library and its tests.
#
#   orvo_subsystem(NAME <name> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
#     makes the static library orvo_<name>. DEPS are linked publicly (their headers show in ours),
#     PRIVATE_DEPS privately (third-party C libraries stay out of every public header).
#     The subsystem is also part of the shared system library (orvo_library) and of orvo_internal.
#     It is compiled with hidden visibility: only what include/orvo/ marks ORVO_API is exported.
#
#   orvo_test(NAME <name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>]
#             [SLOW <gtest patterns...>])
#     makes the GoogleTest executable test_<name> and registers its cases with CTest, with the
#     given CTest labels (e.g. LABELS concurrency, for `ctest -L concurrency`). The cases that
#     SLOW matches (gtest filter patterns, "Suite.Case" or "Suite.*") wait real time, for a
#     timeout or a lock: they carry the label slow as well, so that `ctest -LE slow` is quick.

# The warnings of every library and test. An aggregate that leaves its trailing members to their
# defaults ({id, priority} for a line without an expected value) is written on purpose here.
set(ORVO_WARNING_FLAGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

function(orvo_subsystem)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target orvo_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${ORVO_WARNING_FLAGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
  # Every symbol is hidden unless include/orvo/ marks it ORVO_API (orvo/export.h): the shared
  # library, made of these objects, exports the public API and nothing else.
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY ORVO_SUBSYSTEMS ${target})
endfunction()

function(orvo_test)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS;SLOW" ${ARGN})
  set(target test_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${ORVO_WARNING_FLAGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} orvo_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    ORVO_TEST_RESOURCE_DIR="${ORVO_BUILD_RESOURCE_DIR}"
    ORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(label_properties)
  if(ARG_LABELS)
    set(label_properties LABELS "${ARG_LABELS}")
  endif()
  # The test programs link the static libraries; tests/build_tree_environment.cc tells them
  # where the build tree's catalogs and extension module are.
  if(NOT TARGET orvo_test_environment)
    add_library(orvo_test_environment OBJECT ${PROJECT_SOURCE_DIR}/tests/build_tree_environment.cc)
    target_compile_definitions(orvo_test_environment PRIVATE
      ORVO_TEST_RESOURCE_DIR="${ORVO_BUILD_RESOURCE_DIR}"
      ORVO_TEST_TSQL_EXTENSION="${ORVO_BUILD_EXTENSION}")
  endif()
  target_link_libraries(${target} PRIVATE orvo_test_environment)
  set(environment ENVIRONMENT "ORVO_RESOURCE_DIR=${ORVO_BUILD_RESOURCE_DIR}")
  if(ARG_SLOW)
    list(JOIN ARG_SLOW ":" slow_filter)
    gtest_discover_tests(${target} TEST_FILTER "-${slow_filter}"
      PROPERTIES ${environment} ${label_properties} DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${target} TEST_FILTER "${slow_filter}"
      PROPERTIES ${environment} LABELS "slow;${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${target}
      PROPERTIES ${environment} ${label_properties} DISCOVERY_TIMEOUT 60)
  endif()
  # The build tree's extension module and catalogs, which the tests load.
  add_dependencies(${target} orvo_tsql_ext orvo_catalogs)
  # `make tsan` builds just these (orvo_concurrency_tests, in tests/CMakeLists.txt): the tests of
  # code that runs on many threads at once.
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(orvo_concurrency_tests ${target})
  endif()
endfunction()
