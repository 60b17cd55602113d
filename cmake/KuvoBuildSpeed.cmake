# Build speed: a build type for the test command, precompiled headers and unity builds.
#
# Most of a unit's compile time goes to the standard headers that kuvo.h pulls in and, in test
# units, to GoogleTest's header; precompiling them once per target, and compiling test files
# several to a unit, removes most of it. kuvo_speed_up_targets() applies this to every target
# under the source tree, so new libraries and test files need nothing of their own.

# Build type "Check" (the test command's): no optimisation and no debug information, the
# fastest type to build. NDEBUG as in the release types, so the tests see the code that ships.
# -O0 rather than -Og: on two cores of a loaded machine the whole clean build took 12.4 min of
# CPU against 16.8 min (a library unit 15 s against 22 s; the test units were -O0 already) and
# the test phase was no longer (145 s against 188 s); -Og had been chosen over -O1 for the same
# reason. The four warnings switched off follow the optimiser's value ranges and raise false
# alarms once the optimiser runs (in the standard library's string code among others); the
# RelWithDebInfo and clang builds keep them. project() has already made the flag entries,
# empty, when it was asked for this type; a build directory configured before keeps the flags
# in its cache (-DCMAKE_CXX_FLAGS_CHECK=... changes them there). clang knows none of them and
# refuses unknown warning options under -Werror.
foreach(lang C CXX)
  set(KUVO_CHECK_FLAGS "-O0 -DNDEBUG")
  if(CMAKE_${lang}_COMPILER_ID STREQUAL "GNU")
    string(APPEND KUVO_CHECK_FLAGS
           " -Wno-format-truncation -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds")
  endif()
  if(NOT CMAKE_${lang}_FLAGS_CHECK)
    set(CMAKE_${lang}_FLAGS_CHECK "${KUVO_CHECK_FLAGS}" CACHE STRING
        "${lang} flags of the Check build type" FORCE)
  endif()
endforeach()
foreach(kind EXE SHARED MODULE STATIC)
  set(CMAKE_${kind}_LINKER_FLAGS_CHECK "" CACHE STRING "Linker flags of the Check build type")
endforeach()
mark_as_advanced(CMAKE_CXX_FLAGS_CHECK CMAKE_C_FLAGS_CHECK CMAKE_EXE_LINKER_FLAGS_CHECK
                 CMAKE_SHARED_LINKER_FLAGS_CHECK CMAKE_MODULE_LINKER_FLAGS_CHECK
                 CMAKE_STATIC_LINKER_FLAGS_CHECK)

# Measured and not taken: GCC collects its garbage once its heap has grown past a floor (128 MB
# by default); with a floor of 1 GB (--param=ggc-min-heapsize=1048576) the largest test unit
# (kuvo_rsv_tests' first) took 81.5 s of CPU against 88.0 s, but its peak memory rose from 2.0
# to 2.4 GB, and on a machine where several builds run at once the large units already fill
# the memory: a twentieth of the build's CPU is not worth a fifth more memory per unit.
# Where a clean build's time goes, without the compiler cache, on four cores of a busy machine:
# with the benchmark programs left out (scripts/test on fewer than four cores) and the heap floor
# above, 989 s of user CPU against 1174 s before. Of the 1066 s of CPU the build steps took,
# the test units took 63% (the ten largest 31-92 s each), the library units 26%, the fuzz
# replay programs 4%, the stand-in servers 3%, the precompiled headers 1.5% and all links 2%.
# The test command from a clean clone on two cores then took 862 s: 594 s of build, 260 s of
# tests (load 15-50). The benchmark programs, still built on four cores or more, cost about
# half as much as the library units. In a large test unit at -O0 two thirds of the time goes
# to generating code (register allocation alone a sixth), a third to parsing and
# instantiating templates: the test bodies' expanded assertions make up most of the unit's
# code (3.5 of its 5.4 MB).
# clang 14 at -O0 compiled that unit (both compilers without the precompiled header) in
# 54.5 s of CPU against GCC's 93.7 s, at a peak of 0.8 GB against 2.5 GB: the one lever left
# of the size the test units need; the test command builds with GCC, the compiler that ships.

option(KUVO_PCH "Precompile the central headers (and GoogleTest's in test targets)" ON)
# Test files of one binary share a unit, so their file-local names must differ within the
# binary: helpers that several files need live once in tests/KTestUtil.h (or the area's own
# test header), and other file-local names carry the file's subject (EventT0, IntakeKey).
option(KUVO_UNITY_TESTS "Compile test files several to a unit" ON)
# Test files per unit: larger batches parse GoogleTest less often and instantiate and emit the
# templates and inline functions that the files share (std::string, GoogleTest's assertion
# helpers, the central headers' inline code) once instead of once per unit: at -O0 every unit
# emits its own copy of each inline function it uses. Two units of six files cost about a fifth
# more than one of twelve; a clean build and test run on two cores took 1079 s of CPU with
# batches of 32 against 1134 s with batches of 16, and the nine test binaries of more than 32
# files compiled in 358 s of CPU in batches of 64 against 422 s in batches of 32. The whole test
# command (scripts/test) on two cores of a busy machine took 1171 s of CPU with these test
# batches and the library batches below, against 1353 s with batches of 32 and 8. Smaller
# batches keep a rebuild after one edit short.
set(KUVO_UNITY_BATCH_SIZE 64 CACHE STRING "Test files per unity unit")
# Library sources are compiled several to a unit too: loading the precompiled header costs a
# unit more than a second, more than compiling most of our source files, and each unit parses
# the central headers and emits their inline functions again: four units of eight files cost
# about two fifths more than one of thirty-two. All libraries compiled in 290 s of CPU in
# batches of 8, 245 s in batches of 32, 222 s in batches of 48 and 227 s as one unit per
# library; 48 keeps most of the gain and a rebuild after one edit shorter than a whole library
# (the largest library in one unit takes half a minute). So file-local names (static functions,
# anonymous-namespace objects, macros) must differ within a library as well: the whole test
# suite passes with batches of 48 and with one unit per library (a batch size of 400). An
# earlier run with batches of 48 saw a job sent to a peer server removed instead of completed;
# that was no clash of names but the peer driver's retiring of jobs the peer stops listing,
# which canceled a handed-over job it did not see running, and that code was then fixed apart
# from the batches.
option(KUVO_UNITY_LIBS "Compile library sources several to a unit" ON)
set(KUVO_UNITY_LIB_BATCH_SIZE 48 CACHE STRING "Library source files per unity unit")

# Standard headers that kuvo.h and most units include, then the central headers themselves.
set(KUVO_PCH_HEADERS
  <atomic> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <mutex> <string> <vector>
  "${PROJECT_SOURCE_DIR}/include/kuvo.h")
set(KUVO_TEST_PCH_HEADERS ${KUVO_PCH_HEADERS} <gtest/gtest.h>)

# A compiler cache can only reuse units compiled against a precompiled header when it ignores
# the header's time stamps and the macros defined before it.
# The two targets that build the precompiled headers hash their build directory as well: a
# cache that rewrites paths below a shared base directory would otherwise hand one checkout's
# header, built from that checkout's sources, to another checkout (whose units then include
# both trees' headers, or silently the other tree's declarations).
set(KUVO_PCH_LAUNCHER "")
if(KUVO_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(KUVO_PCH_LAUNCHER
      /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_HASHDIR=true
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  set(CMAKE_C_COMPILER_LAUNCHER
      /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_C_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER
      /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# kuvo_speed_up_target(<target>): precompiled headers for a target of ours; test binaries
# (named *_tests) get GoogleTest's header as well, -O0 and unity units.
# One precompiled header serves all libraries and programs (kuvo_core's), one all test binaries
# (kuvo_core_tests'): they are compiled with the same flags, and each header took as long to
# build as a dozen units. Programs built with other flags (the libFuzzer *_fuzz ones) get none.
function(kuvo_speed_up_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported OR target MATCHES "_fuzz$")
    return()
  endif()
  if(target MATCHES "_tests$")
    # Test code is compiled without optimisation in the Check build: optimising GoogleTest's
    # expanded macros takes a fifth of a test unit's compile time and buys nothing. The
    # libraries under test keep their -Og. The flag reaches the precompiled header too.
    target_compile_options(${target} PRIVATE $<$<CONFIG:Check>:-O0>)
    if(KUVO_PCH)
      if(target STREQUAL "kuvo_core_tests")
        target_precompile_headers(${target} PRIVATE ${KUVO_TEST_PCH_HEADERS})
        if(KUVO_PCH_LAUNCHER)
          set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KUVO_PCH_LAUNCHER}")
        endif()
      else()
        target_precompile_headers(${target} REUSE_FROM kuvo_core_tests)
      endif()
    endif()
    if(KUVO_UNITY_TESTS)
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${KUVO_UNITY_BATCH_SIZE})
      # g++ takes an included test file for a header and warns about fixtures in anonymous
      # namespaces, which are right in a test file.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
  else()
    if(KUVO_UNITY_LIBS AND type STREQUAL "STATIC_LIBRARY")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                            UNITY_BUILD_BATCH_SIZE ${KUVO_UNITY_LIB_BATCH_SIZE})
    endif()
    if(NOT KUVO_PCH)
      return()
    endif()
    if(target STREQUAL "kuvo_core")
      target_precompile_headers(${target} PRIVATE ${KUVO_PCH_HEADERS})
      if(KUVO_PCH_LAUNCHER)
        set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${KUVO_PCH_LAUNCHER}")
      endif()
    else()
      target_precompile_headers(${target} REUSE_FROM kuvo_core)
    endif()
  endif()
endfunction()

# kuvo_speed_up_targets(<dir>): kuvo_speed_up_target for every target defined in <dir> and
# the directories below it. Called once, after every subdirectory has been added.
function(kuvo_speed_up_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    kuvo_speed_up_target(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    kuvo_speed_up_targets(${d})
  endforeach()
endfunction()
