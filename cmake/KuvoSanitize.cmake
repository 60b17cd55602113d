# Sanitizer builds (scripts/sanitize): -DKUVO_SANITIZE=address (AddressSanitizer with
# UndefinedBehaviorSanitizer) or -DKUVO_SANITIZE=thread (ThreadSanitizer); with clang,
# -DKUVO_SANITIZE=fuzzer adds libFuzzer's coverage to the first (scripts/fuzz). Every target
# is instrumented; an undefined-behaviour finding stops the program, so the test fails.
set(KUVO_SANITIZE "" CACHE STRING "Sanitizer build: address, thread, fuzzer or empty")

if(KUVO_SANITIZE STREQUAL "address")
  # No vptr check: lower libraries call node-allocation plug-ins through virtual operations of
  # a class whose type information lives in the plug-in library above them, which test
  # programs of the lower libraries do not link.
  set(KUVO_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KUVO_SANITIZE STREQUAL "fuzzer")
  # Warnings only clang gives stay warnings here: the fuzz build is not where they are fixed.
  set(KUVO_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=undefined -fno-omit-frame-pointer
      -Wno-error=tautological-constant-out-of-range-compare -Wno-error=unused-lambda-capture
      -Wno-error=bitwise-instead-of-logical)
elseif(KUVO_SANITIZE STREQUAL "thread")
  set(KUVO_SANITIZE_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KUVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KUVO_SANITIZE must be address, thread, fuzzer or empty, not '${KUVO_SANITIZE}'")
endif()

# GCC 12's bounds warnings misfire inside std::string's copies once the sanitizers' checks are
# inlined (as they do at -O1); the ordinary build still checks them.
if(KUVO_SANITIZE_FLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KUVO_SANITIZE_FLAGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

if(KUVO_SANITIZE_FLAGS)
  add_compile_options(${KUVO_SANITIZE_FLAGS})
  add_link_options(${KUVO_SANITIZE_FLAGS})
endif()

# GCC's flow analysis, sharpened by the sanitizers' checks, warns about std::regex internals
# (libstdc++ code, not ours). Those warnings are silenced in the units that include <regex>
# only (found by reading the sources, so new ones need no list), and only in sanitizer builds;
# called after the directories below are added.
function(kuvo_sanitize_quiet_regex)
  if(NOT KUVO_SANITIZE_FLAGS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  file(GLOB_RECURSE units CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/xml/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(unit IN LISTS units)
    file(STRINGS ${unit} uses_regex REGEX "^#include <regex>" LIMIT_COUNT 1)
    get_filename_component(dir ${unit} DIRECTORY)
    if(uses_regex AND EXISTS ${dir}/CMakeLists.txt)
      set_source_files_properties(${unit} DIRECTORY ${dir}
        PROPERTIES COMPILE_OPTIONS "-Wno-maybe-uninitialized")
    endif()
  endforeach()
endfunction()
