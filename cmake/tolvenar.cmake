# Helpers shared by all module folders.

# Adds DIR as one module when it holds a CMakeLists.txt; otherwise searches its subfolders the same
# way, so modules may sit in grouping folders without a CMakeLists.txt (skarnel/columnar/column_values).
function(tv_add_module_dirs dir)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${child})
      tv_add_module_dirs(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Precompiled headers: the standard library, fmt and JSON headers most library files parse, made
# once and reused by every library and fuzz input. GCC takes one only under the flags and macros it
# was made with, so those targets all get fmt's macros and -pthread, which glib's and GTK's package
# flags add (it only defines _REENTRANT, which glibc no longer reads). Targets whose package flags
# define _LARGEFILE64_SOURCE take a second header made with it (tv_use_pch(<name> LARGEFILE)).
# Test executables have a third, made with their flags, which adds GoogleTest's headers.
set(TV_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <ranges> <span> <sstream> <string> <string_view>
    <unordered_map> <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
function(tv_pch_hosts)
  foreach(host tv_pch_lib tv_pch_lib_largefile)
    add_library(${host} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
    target_link_libraries(${host} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
    target_compile_options(${host} PRIVATE -pthread)
    target_precompile_headers(${host} PRIVATE ${TV_PCH_HEADERS})
  endforeach()
  target_compile_definitions(tv_pch_lib_largefile PRIVATE _LARGEFILE64_SOURCE)
  # The test executables' own: GoogleTest's headers are most of what a test file parses.
  add_library(tv_pch_test OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
  target_link_libraries(tv_pch_test PRIVATE GTest::gmock GTest::gtest fmt::fmt nlohmann_json::nlohmann_json)
  tv_test_flags(tv_pch_test)
  # Made as for an executable: a header made with -fPIC does not fit an -fPIE unit.
  set_target_properties(tv_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tv_pch_test PRIVATE -fPIE)
  target_precompile_headers(tv_pch_test PRIVATE ${TV_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(tv_use_pch name)
  cmake_parse_arguments(A "LARGEFILE" "" "" ${ARGN})
  if(A_LARGEFILE)
    set_target_properties(${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tv_pch_lib_largefile)
    add_dependencies(${name} tv_pch_lib_largefile)
  else()
    target_precompile_headers(${name} REUSE_FROM tv_pch_lib)
  endif()
  target_compile_options(${name} PRIVATE -pthread)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

# Library files compiled TOLVENAR_LIB_UNITY at a time in one unit (0 or 1: each on its own; the
# Makefile sets it for both trees): in the sanitizer build each file's instrumented copies of the
# same inline functions and templates were most of its compile time. A file that cannot share a
# unit sets SKIP_UNITY_BUILD_INCLUSION in its folder.
set(TOLVENAR_LIB_UNITY 0 CACHE STRING "Library files per compile unit (0 or 1: each on its own)")
function(tv_lib_unity name)
  if(TOLVENAR_LIB_UNITY GREATER 1)
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tv_unity ${name} ${TOLVENAR_LIB_UNITY})")
  endif()
endfunction()

# tv_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library whose include root is the repository (skarnel/...) or src/ for the application.
function(tv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  tv_use_pch(${name})
  tv_lib_unity(${name})
endfunction()

# Test files of one executable are compiled TOLVENAR_TEST_UNITY at a time in one unit: each file
# parses the GoogleTest and engine headers and emits their inline code again, which is most of a
# cold build's time. 0 or 1 compiles each file on its own.
set(TOLVENAR_TEST_UNITY 16 CACHE STRING "Test files per compile unit (0 or 1: each on its own)")

# The optimisation of the test executables' own files (-Og in the sanitizer build, see the
# Makefile): they only drive the libraries, which keep the build's optimisation, and every file
# keeps the sanitizers. Empty keeps the build type's flags, as in Release.
set(TOLVENAR_TEST_OPT "" CACHE STRING "Optimisation flag of the test executables' own files")

# The flags of every test file, which the test executables' precompiled header is made with too.
function(tv_test_flags name)
  if(TOLVENAR_TEST_OPT)
    target_compile_options(${name} PRIVATE ${TOLVENAR_TEST_OPT})
  endif()
  # An included test file counts as a header, so its fixtures in an anonymous namespace would warn.
  target_compile_options(${name} PRIVATE -pthread -Wno-subobject-linkage)
  if(TOLVENAR_FUZZ)
    # No test executable is a fuzzer: their own files need no traced compares (a few per cent of
    # their compile time); the libraries they link keep them.
    target_compile_options(${name} PRIVATE -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

# Replaces the files of NAME by units of SIZE files each (in their order; files with
# SKIP_UNITY_BUILD_INCLUSION compile on their own). A unit includes its files by their path under
# the source root, found through the include path: CMake's own unity files name them by absolute
# path, so their text, and with it the compiler cache's key, differed in every checkout.
function(tv_unity name size)
  get_target_property(sources ${name} SOURCES)
  get_target_property(dir ${name} SOURCE_DIR)
  set(kept "")
  set(batch "")
  set(batch_files "")
  set(units "")
  foreach(f IN LISTS sources)
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${dir})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    get_source_file_property(skip ${f} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR f MATCHES "\\$<" OR NOT f MATCHES "\\.cpp$" OR rel MATCHES "^\\.\\./")
      list(APPEND kept ${f})
      continue()
    endif()
    string(APPEND batch "#include \"${rel}\"\n")
    list(APPEND batch_files ${rel})
    list(LENGTH batch_files n)
    if(n EQUAL size)
      tv_unit_write(${name} units "${batch}")
      set(batch "")
      set(batch_files "")
    endif()
  endforeach()
  if(batch)
    tv_unit_write(${name} units "${batch}")
  endif()
  set_property(TARGET ${name} PROPERTY SOURCES ${kept} ${units})
endfunction()

function(tv_unit_write name out_list text)
  list(LENGTH ${out_list} n)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_units/unit_${n}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "${text}" @ONLY)
  set(${out_list} ${${out_list}} ${out} PARENT_SCOPE)
endfunction()

# tv_test(<name> SOURCES ... [DEPS ...] [ENV k=v ...] [TIMEOUT s] [LABELS ...])
# One GoogleTest executable per module, registered with CTest as one test.
function(tv_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(TOLVENAR_TEST_UNITY GREATER 1)
    # At the end of the folder, so SKIP_UNITY_BUILD_INCLUSION set after this call counts too.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tv_unity ${name} ${TOLVENAR_TEST_UNITY})")
  endif()
  tv_test_flags(${name})
  target_precompile_headers(${name} REUSE_FROM tv_pch_test)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
  if(A_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

# tv_test_paths(<test> [TESTS <ctest name>...] PATHS <NAME> <path> ...): paths of this checkout and
# build that the test's files read as the expression NAME (a const char*). They reach the test
# through its environment (of TESTS, by default the test of the same name) rather than its compile
# line, which stays the same in every checkout, so the compiler cache shares the test's units; run
# without ctest's environment, the test stops and says so.
function(tv_test_paths name)
  cmake_parse_arguments(A "" "" "TESTS;PATHS" ${ARGN})
  if(NOT A_TESTS)
    set(A_TESTS ${name})
  endif()
  while(A_PATHS)
    list(POP_FRONT A_PATHS var value)
    target_compile_definitions(${name} PRIVATE "${var}=(std::getenv(\"${var}\") ? std::getenv(\"${var}\") : \
(std::fprintf(stderr, \"${var} is not set: run the test through ctest\"), std::abort(), \"\"))")
    set_property(TEST ${A_TESTS} APPEND PROPERTY ENVIRONMENT "${var}=${value}")
  endwhile()
endfunction()

# tv_fuzz(<name> SOURCE <file> [DEPS ...] [CORPUS <dir>])
# <file> defines LLVMFuzzerTestOneInput. The normal build always gets <name>_replay, run by CTest:
# it feeds every file of the corpus folder (crashers found once are kept there) and a bounded
# number of random inputs. With TOLVENAR_FUZZ the build also gets <name>, a libFuzzer executable
# (GCC coverage of compares, linked with clang's libFuzzer runtime).
function(tv_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(NOT A_CORPUS)
    set(A_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${name})
  endif()
  # The target's file is compiled once for both executables (with TOLVENAR_FUZZ every file already
  # traces its compares), and the replay's main once for all targets.
  add_library(${name}_input OBJECT ${A_SOURCE})
  target_include_directories(${name}_input PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name}_input PRIVATE ${A_DEPS})
  tv_use_pch(${name}_input)
  if(NOT TARGET tv_fuzz_replay_main)
    add_library(tv_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
  endif()
  add_executable(${name}_replay)
  target_link_libraries(${name}_replay PRIVATE ${name}_input tv_fuzz_replay_main ${A_DEPS})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_CORPUS})
  set_tests_properties(${name}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  set_property(GLOBAL APPEND PROPERTY TV_FUZZ_TARGETS ${name}_input ${name}_replay)
  if(TOLVENAR_FUZZ)
    file(GLOB fuzzer_rt /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    list(GET fuzzer_rt 0 fuzzer_rt)
    add_executable(${name})
    target_link_libraries(${name} PRIVATE ${name}_input ${A_DEPS} ${fuzzer_rt} Threads::Threads dl)
    set_property(GLOBAL APPEND PROPERTY TV_FUZZ_TARGETS ${name})
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${name} ${A_CORPUS}\n")
  endif()
endfunction()

# tv_bench(<name> SOURCES ... [DEPS ...]) — a Google Benchmark executable, built only when found.
function(tv_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  # Benchmarks of the application are left out of an engine-only build (-DTOLVENAR_APP=OFF).
  foreach(dep ${A_DEPS})
    if(dep MATCHES "^tolvenar_" AND NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TV_BENCHES ${name})
endfunction()

# tv_module(<name> [DEPS ...] [PUBLIC_DEPS ...] [TEST_DEPS ...] [TEST_ENV k=v ...] [TEST_TIMEOUT s])
# The usual module folder: every *.cpp except *_test.cpp, fuzz_*.cpp and *_main.cpp is the library
# <name>; all *_test.cpp form the one test executable <name>_test; each fuzz_<x>.cpp becomes a fuzz
# target <name>_fuzz_<x> with its corpus in fuzz_corpus/<x>/. New files join without editing this.
function(tv_module name)
  cmake_parse_arguments(A "" "TEST_TIMEOUT" "DEPS;PUBLIC_DEPS;TEST_DEPS;TEST_ENV;TEST_LABELS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(f ${all_sources})
    get_filename_component(base ${f} NAME)
    if(base MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(base MATCHES "^fuzz_.*\\.cpp$")
      list(APPEND fuzz_sources ${f})
    elseif(NOT base MATCHES "_main\\.cpp$")
      list(APPEND lib_sources ${f})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
    tv_use_pch(${name})
    tv_lib_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_PUBLIC_DEPS} ${A_DEPS})
  endif()
  if(test_sources)
    tv_test(${name}_test SOURCES ${test_sources} DEPS ${name} ${A_DEPS} ${A_TEST_DEPS}
            ENV ${A_TEST_ENV} TIMEOUT ${A_TEST_TIMEOUT} LABELS ${A_TEST_LABELS})
  endif()
  foreach(f ${fuzz_sources})
    get_filename_component(base ${f} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" short ${base})
    tv_fuzz(${name}_fuzz_${short} SOURCE ${f} DEPS ${name} ${A_DEPS}
            CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${short})
  endforeach()
endfunction()

# Appends to OUT every target of DIR and its subfolders that the default build makes.
function(tv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found ${${out}})
  foreach(t ${targets})
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    get_target_property(type ${t} TYPE)
    if(NOT excluded AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tv_collect_targets(${sub} found)
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# tv_checks builds what ctest and the fuzzers run: everything but the benchmarks (bench/, which
# only `make bench` runs). tv_unit_checks leaves the fuzz targets out as well, and the helpers only
# end-to-end and front-end tests run (TV_E2E_TARGETS), for a tree whose unit tests alone run.
function(tv_check_targets)
  tv_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(bench "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt AND benchmark_FOUND)
    tv_collect_targets(${CMAKE_SOURCE_DIR}/bench bench)
  endif()
  get_property(fuzz GLOBAL PROPERTY TV_FUZZ_TARGETS)
  set(checks ${all})
  if(bench)
    list(REMOVE_ITEM checks ${bench})
  endif()
  set(unit ${checks})
  get_property(e2e GLOBAL PROPERTY TV_E2E_TARGETS)
  if(fuzz OR e2e)
    list(REMOVE_ITEM unit ${fuzz} ${e2e})
  endif()
  add_custom_target(tv_checks)
  add_dependencies(tv_checks ${checks})
  add_custom_target(tv_unit_checks)
  add_dependencies(tv_unit_checks ${unit})
endfunction()
