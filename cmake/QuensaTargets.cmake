# Helpers that give every library, module, test, fuzzer and benchmark the same shape.

# quensa_library(name SOURCES ... PUBLIC_LIBS ... PRIVATE_LIBS ...)
# A shared library whose public headers live in ${CMAKE_CURRENT_SOURCE_DIR}/include.
function(quensa_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# quensa_module(name SOURCES ... LIBS ...)
# A plug-in module: a shared object without the lib prefix that exports the four module functions.
function(quensa_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/modules
                                           INSTALL_RPATH "$ORIGIN/..")
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
endfunction()

# quensa_install_modules(name...): plug-in modules that users' programs load, installed under
# <libdir>/quensa/ (test modules stay in the build tree).
function(quensa_install_modules)
  install(TARGETS ${ARGN} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quensa)
endfunction()

# quensa_test(name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds] [REALTIME | REALTIME_CASES regex])
# One GoogleTest executable; its cases are discovered so ctest runs them in parallel.
# REALTIME labels every case `realtime`, REALTIME_CASES those whose name matches: cases whose figures
# depend on the machine keeping up with the wall clock (simulated cameras streaming in real time).
# Only they are retried once by `make test` and CI; every other failure counts at once.
# Every test gets a private registry and a private home folder (for what libraries such as FLTK keep
# there) under the build tree unless it sets its own.
function(quensa_test name)
  cmake_parse_arguments(A "REALTIME" "TIMEOUT;REALTIME_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  # The private home folder holds to the listing of the cases too (FLTK writes its preferences there at
  # exit), so it is set by the command that starts the executable, not by the test's environment.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "/usr/bin/env;HOME=${CMAKE_BINARY_DIR}/test-home/${name}")
  foreach(label IN LISTS A_LABELS)
    set_property(GLOBAL APPEND PROPERTY QUENSA_TESTS_${label} ${name})
  endforeach()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE QUENSA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUENSA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Only the first label goes through discovery, which would split a list and take the rest for
  # property names; the others are added by the script below.
  list(GET A_LABELS 0 first_label)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${first_label} TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "QUENSA_REGISTRY=${CMAKE_BINARY_DIR}/test-registry/${name}")
  # A test with several labels, or real-time cases, gets its labels from a script that ctest reads after
  # the discovery script.
  if(A_REALTIME)
    set(A_REALTIME_CASES ".")
  endif()
  list(LENGTH A_LABELS label_count)
  if(label_count GREATER 1 OR A_REALTIME_CASES)
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    set(realtime_labels ${A_LABELS} realtime)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${name}_TESTS)\n"
      "  if(NOT \"${A_REALTIME_CASES}\" STREQUAL \"\" AND t MATCHES \"${A_REALTIME_CASES}\")\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${realtime_labels}\")\n"
      "  else()\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${A_LABELS}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

# quensa_test_needs(test target...): programs and modules the test runs or loads by path. They are
# not build dependencies of the test executable (which would make its link wait for theirs and tie
# them together for nothing); the tests-<label> targets build them alongside, and so does `all`.
function(quensa_test_needs name)
  set_property(GLOBAL APPEND PROPERTY QUENSA_TEST_NEEDS_${name} ${ARGN})
endfunction()

# quensa_fuzzer(name SOURCES ... LIBS ... [INCLUDES ...]): a libFuzzer target, built only with
# QUENSA_FUZZ. Its seed inputs live in corpus/<name>/ beside the CMakeLists.txt that declares it; a
# missing seed folder is a configure error in every build, so seeds cannot go astray unnoticed.
function(quensa_fuzzer name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${seeds})
    message(FATAL_ERROR "fuzz target ${name} has no seed folder ${seeds}")
  endif()
  if(NOT QUENSA_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_include_directories(${name} PRIVATE ${A_INCLUDES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QUENSA_FUZZERS ${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/fuzzers.txt "${name} ${seeds}\n")
endfunction()

# quensa_bench(name SOURCES ... LIBS ...): a Google Benchmark executable under bin/bench (bench/ is
# added only with QUENSA_BENCH). It writes only into its scratch folder (bench/scratch.h).
function(quensa_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} quensa_bench_scratch benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE QUENSA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             QUENSA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# quensa_add_subfolders(): adds every subfolder of the current folder, in name order. Each one must
# have a CMakeLists.txt.
function(quensa_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
        message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${child} has no CMakeLists.txt")
      endif()
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Aggregate targets, created once every folder has been added: tests-<label> builds the test
# executables of one label (so a sanitizer build compiles only what it runs), fuzzers builds every
# fuzz target.
function(quensa_aggregate_targets)
  foreach(label unit integration ui streaming)
    get_property(tests GLOBAL PROPERTY QUENSA_TESTS_${label})
    if(tests)
      set(needs)
      foreach(t IN LISTS tests)
        get_property(n GLOBAL PROPERTY QUENSA_TEST_NEEDS_${t})
        list(APPEND needs ${n})
      endforeach()
      list(REMOVE_DUPLICATES needs)
      add_custom_target(tests-${label} DEPENDS ${tests} ${needs})
    endif()
  endforeach()
  get_property(fuzzers GLOBAL PROPERTY QUENSA_FUZZERS)
  if(fuzzers)
    add_custom_target(fuzzers DEPENDS ${fuzzers})
  endif()
endfunction()
