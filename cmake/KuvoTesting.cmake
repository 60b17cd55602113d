find_package(GTest REQUIRED)
include(GoogleTest)

# kuvo_add_tests(<library> <test sources...>): one test binary per subsystem library,
# named <library>_tests, whose cases CTest discovers so that `ctest -j` runs them in parallel.
function(kuvo_add_tests LIB)
  set(target ${LIB}_tests)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE ${LIB} GTest::gtest GTest::gtest_main kuvo_warnings
                        Threads::Threads)
  # Helpers shared by every suite (tests/KTestLog.h, ...).
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    KUVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KUVO_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
