# qel_add_gtest(<target> LABEL <area> [<more labels>...] SOURCES <files...> LIBS <libs...>
#               [NO_UNITY | UNITY_APART <files...>] [ALONE <gtest filter>] [TSAN <gtest filter>]
#               [PRODUCT_DATA])
# Builds one GoogleTest executable and registers it with CTest under the labels (the area first,
# then for example "tsan" for tests that also run under ThreadSanitizer), so one area can run alone:
# ctest -L <area>. Every program links the shared test support (Tests/Support) whole; the target
# tsan_tests builds every program with the label tsan. The normal build registers each test case as a
# test of its own (one process per case: cases stay apart and a failure names its case); the sanitizer
# builds register each program as a few shards (QEL_TEST_SHARDS at most), since starting an
# instrumented program once per case cost more than the cases themselves. Cases matching ALONE change
# what the process keeps (its settings stores, say), so the sanitizer builds run them in a shard of
# their own, as the normal build runs every case. TSAN: the cases of a program not labelled tsan that
# also run under ThreadSanitizer (tsan_tests builds the program, and the TSan build runs only those cases,
# as the test <target>/tsan labelled tsan). PRODUCT_DATA: the program reads the product's documents from
# the source tree (QEL_PRODUCT_DIR, parsed with Expat by Support/DocumentTree.h) and may include the
# helpers of the channel and user-interface parameter tests ("ChannelTestSupport.h",
# "UIParamTestSupport.h", "UIProductSupport.h").
function(qel_add_gtest target)
  cmake_parse_arguments(ARG "NO_UNITY;PRODUCT_DATA" "ALONE;TSAN" "LABEL;SOURCES;LIBS;UNITY_APART" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "qel_add_gtest(${target}): LABEL is required")
  endif()
  add_executable(${target} ${ARG_SOURCES} ${ARG_UNITY_APART})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} "$<LINK_LIBRARY:WHOLE_ARCHIVE,qel_test_support>"
    GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ARG_PRODUCT_DATA)
    target_compile_definitions(${target} PRIVATE QEL_PRODUCT_DIR="${PROJECT_SOURCE_DIR}/Product")
    target_link_libraries(${target} PRIVATE EXPAT::EXPAT)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/Tests/Other/Channel
      ${PROJECT_SOURCE_DIR}/Tests/UI/Params)
  endif()
  # The sources of one test program compile as one unit (GoogleTest parsed once per program), unless
  # its files share helper names (NO_UNITY). A file listed in UNITY_APART shares a helper name with
  # the others and compiles as a unit of its own, the rest still as one.
  if(QEL_TEST_UNITY AND NOT ARG_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(ARG_UNITY_APART)
      set_source_files_properties(${ARG_UNITY_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
  qel_test_code_options(${target})
  # Every unit starts from the one precompiled header of the test programs (qel_test_pch).
  if(QEL_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM qel_test_pch)
  endif()
  if("tsan" IN_LIST ARG_LABEL OR ARG_TSAN)
    set_property(GLOBAL APPEND PROPERTY QEL_TSAN_TESTS ${target})
  endif()
  if(ARG_TSAN AND QEL_SANITIZE STREQUAL "thread")
    add_test(NAME ${target}/tsan COMMAND ${target} "--gtest_filter=${ARG_TSAN}")
    set_tests_properties(${target}/tsan PROPERTIES LABELS "${ARG_LABEL};tsan")
  endif()
  if(QEL_SANITIZE)
    qel_add_gtest_shards(${target} "${ARG_LABEL}" "${ARG_ALONE}" ${ARG_SOURCES} ${ARG_UNITY_APART})
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  # The labels are set by a script that CTest reads after the discovered list of the target
  # (a label list does not survive the discovery script's own argument passing).
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABEL}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# qel_test_code_options(<target>)
# The compile options of test code, shared by the test programs and their precompiled header (a
# precompiled header serves only units compiled with its options). Test code compiles unoptimised: the
# code under test is in the libraries, built as configured, and test code, most of it expanded
# assertion macros, compiled a quarter quicker at -O0 than at -O1 (QEL_TEST_O1 brings -O1 back in
# optimised builds, for the warnings that need the optimiser's analysis). The platform's code-generation
# options (-mcx16) hold for every unit, also of the programs that do not link it, since the shared
# header carries its atomics. Test code is no fuzz target: it leaves out the fuzzer's coverage
# instrumentation (QEL_FUZZ), which cost a tenth of its compile time and slowed its run.
function(qel_test_code_options target)
  if(QEL_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(QEL_TEST_O1 AND NOT QEL_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:platform,INTERFACE_COMPILE_OPTIONS>)
  # GCC 12 takes the standard library's code from a precompiled header as our own, so its known false
  # positives on std::string's operator+ inlined into test tables (-Warray-bounds, -Wstringop-overflow
  # and their kin; hidden in a system header otherwise) showed in the optimised tests. Off for
  # optimised test code built on the header (the sanitizer builds, whose unoptimised test code never
  # raised them, check bounds at run time).
  if(QEL_TEST_PCH AND NOT QEL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread
      -Wno-restrict)
  endif()
endfunction()

# qel_add_test_pch(<header> <unit>)
# The precompiled header of every test program (qel_test_pch): GoogleTest, GoogleMock, the standard
# headers and the framework headers most tests include, parsed once per build instead of once per
# test unit. A compiler cache serves units built on it only with the sloppiness
# "pch_defines,time_macros" (Tools/check.sh sets it); without, it compiles them itself. <unit> is an
# empty source that builds the header.
function(qel_add_test_pch header unit)
  if(NOT QEL_TEST_PCH)
    return()
  endif()
  add_library(qel_test_pch OBJECT ${unit})
  # Compiled as code of a program (-fPIE), like the units that use it, not as library code (-fPIC).
  set_target_properties(qel_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(qel_test_pch PRIVATE -fPIE)
  target_link_libraries(qel_test_pch PRIVATE qel_core GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(qel_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/Tests)
  qel_test_code_options(qel_test_pch)
  target_precompile_headers(qel_test_pch PRIVATE ${header})
endfunction()

# qel_add_gtest_shards(<target> <labels> <sources...>)
# Registers a program of a sanitizer build as shards <target>/<i> of GoogleTest's own sharding
# (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX: each shard runs every n-th case), about one shard per five
# cases written in its sources and at most QEL_TEST_SHARDS, so CTest spreads a long program over the
# processors. A failing shard's output names its failed cases ("[  FAILED  ] Suite.Case", or the
# last "[ RUN      ]" line before a crash).
function(qel_add_gtest_shards target labels alone)
  set(cases 0)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(STRINGS "${path}" lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH lines count)
    math(EXPR cases "${cases} + ${count}")
  endforeach()
  math(EXPR shards "(${cases} + 4) / 5")
  if(shards GREATER QEL_TEST_SHARDS)
    set(shards ${QEL_TEST_SHARDS})
  endif()
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  set(filter "")
  if(alone)
    set(filter "--gtest_filter=-${alone}")
    add_test(NAME ${target}/alone COMMAND ${target} "--gtest_filter=${alone}")
    set_tests_properties(${target}/alone PROPERTIES LABELS "${labels}")
  endif()
  foreach(index RANGE ${last})
    add_test(NAME ${target}/${index} COMMAND ${target} ${filter})
    set_tests_properties(${target}/${index} PROPERTIES LABELS "${labels}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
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

# qel_compile_document(<out-var> SOURCE <file.xml> [EXPANDED <out-var>])
# Compiles a readable XML document with the qeldoc tool at build time; <out-var> receives the path
# of the compiled file (in the build tree), ready to be embedded as a resource. The source's parts and
# patterns are expanded first; every part it includes is a dependency. With EXPANDED the expanded
# source is also written, as <file.xml> in the build tree, and its path is put in that variable.
function(qel_compile_document out_var)
  cmake_parse_arguments(ARG "" "SOURCE;EXPANDED" "" ${ARGN})
  get_filename_component(src "${ARG_SOURCE}" ABSOLUTE)
  get_filename_component(base "${src}" NAME)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/compiled/${base}.bin")
  set(depfile "${CMAKE_CURRENT_BINARY_DIR}/compiled/${base}.d")
  set(outputs "${out}")
  set(expanded_option "")
  if(ARG_EXPANDED)
    set(expanded "${CMAKE_CURRENT_BINARY_DIR}/${base}")
    list(APPEND outputs "${expanded}")
    set(expanded_option "--expanded=${expanded}")
    set(${ARG_EXPANDED} "${expanded}" PARENT_SCOPE)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/compiled"
    COMMAND qeldoc compile "${src}" -o "${out}" ${expanded_option} "--depfile=${depfile}"
    DEPENDS qeldoc "${src}"
    DEPFILE "${depfile}"
    COMMENT "Compiling document ${base}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# qel_reads_user_interface(<target>)
# The target reads the user-interface document as text: the expanded document that the build writes
# (QEL_USER_INTERFACE_XML, set by Product/CMakeLists.txt), made before the target and named to its
# sources by the definition QEL_USER_INTERFACE_XML.
function(qel_reads_user_interface target)
  target_compile_definitions(${target} PRIVATE QEL_USER_INTERFACE_XML="${QEL_USER_INTERFACE_XML}")
  add_dependencies(${target} product_documents)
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
