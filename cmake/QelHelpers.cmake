# qel_add_gtest(<target> LABEL <area> [<more labels>...] SOURCES <files...> LIBS <libs...>
#               [NO_UNITY | UNITY_APART <files...>])
# Builds one GoogleTest executable and registers its cases with CTest under the labels (the area
# first, then for example "tsan" for tests that also run under ThreadSanitizer), so one area can
# run alone: ctest -L <area>. Every program links the shared test support (Tests/Support) whole; the
# target tsan_tests builds every program with the label tsan.
function(qel_add_gtest target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "LABEL;SOURCES;LIBS;UNITY_APART" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "qel_add_gtest(${target}): LABEL is required")
  endif()
  add_executable(${target} ${ARG_SOURCES} ${ARG_UNITY_APART})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_test_support>"
    GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # The sources of one test program compile as one unit (GoogleTest parsed once per program), unless
  # its files share helper names (NO_UNITY). A file listed in UNITY_APART shares a helper name with
  # the others and compiles as a unit of its own, the rest still as one. Test code compiles at -O1:
  # the code under test is in the libraries, built as configured. In a sanitizer build test code
  # compiles unoptimised: instrumenting optimised test code took twice as long to compile, and the
  # normal build checks the warnings of the same code at -O1.
  if(QEL_TEST_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(ARG_UNITY_APART)
      set_source_files_properties(${ARG_UNITY_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  if(QEL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  elseif(QEL_TEST_O1)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  if("tsan" IN_LIST ARG_LABEL)
    set_property(GLOBAL APPEND PROPERTY QEL_TSAN_TESTS ${target})
  endif()
  # The labels are set by a script that CTest reads after the discovered list of the target
  # (a label list does not survive the discovery script's own argument passing).
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABEL}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# qel_add_bench(<target> SOURCES <files...> LIBS <libs...>)
# Benchmarks are built with the project but never run by CTest.
function(qel_add_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QEL_BENCH OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  # The header-only test helpers ("Support/Dsp.h"); the probe's hooks stay out of timed programs.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# qel_compile_document(<out-var> SOURCE <file.xml>)
# Compiles a readable XML document with the qeldoc tool at build time; <out-var> receives the path
# of the compiled file (in the build tree), ready to be embedded as a resource.
function(qel_compile_document out_var)
  cmake_parse_arguments(ARG "" "SOURCE" "" ${ARGN})
  get_filename_component(src "${ARG_SOURCE}" ABSOLUTE)
  get_filename_component(base "${src}" NAME)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/compiled/${base}.bin")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/compiled"
    COMMAND qeldoc compile "${src}" -o "${out}"
    DEPENDS qeldoc "${src}"
    COMMENT "Compiling document ${base}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# qel_add_fuzzer(<name> LABEL <area> SOURCES <files...> LIBS <libs...> CORPUS <folder>)
# A reader of outside data gets a libFuzzer entry point (LLVMFuzzerTestOneInput) in SOURCES.
# Every build: the test replay_<name> (label <area>) runs each file of the seed corpus through the
# entry point, so the normal and sanitizer builds replay the corpus. With QEL_FUZZ (clang) also the
# libFuzzer program fuzz_<name>, listed with its corpus in <build>/fuzzers.txt for Tools/fuzz.sh.
function(qel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "LABEL;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL OR NOT ARG_CORPUS)
    message(FATAL_ERROR "qel_add_fuzzer(${name}): LABEL and CORPUS are required")
  endif()
  add_executable(replay_${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/Tools/fuzz/ReplayMain.cpp)
  target_link_libraries(replay_${name} PRIVATE ${ARG_LIBS})
  add_test(NAME replay_${name} COMMAND replay_${name} ${ARG_CORPUS})
  set_tests_properties(replay_${name} PROPERTIES LABELS "${ARG_LABEL}")
  if(QEL_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    file(APPEND "${CMAKE_BINARY_DIR}/fuzzers.txt" "fuzz_${name}\t${ARG_CORPUS}\n")
  endif()
endfunction()
