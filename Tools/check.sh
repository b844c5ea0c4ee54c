#!/usr/bin/env bash
# Installs what is missing, builds and runs the tests. Warnings are errors in every build.
#   Tools/check.sh            format check, then the normal build in build/ and every test
#   Tools/check.sh --format   only the format check: clang-format on every C/C++ source of the tree
#   Tools/check.sh --asan     AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/ (clang, with
#                             the libFuzzer programs), every test
#   Tools/check.sh --tsan     ThreadSanitizer build (clang) in build-tsan/ of the tests labelled tsan, which it runs
#   ... --build               (after the mode) only configure and build; the normal build then skips the format check
#   ... --test                (after the mode) only run the tests of a build made before
# Builds and tests run CMAKE_BUILD_PARALLEL_LEVEL jobs at once when it is set (a small machine sets it
# low: CMAKE_BUILD_PARALLEL_LEVEL=2 bash Tools/check.sh), else one per processor.
# Sanitizer builds compile at -O1: quicker to build than -O2 and to run than -O0 (their test code,
# whose instrumentation at -O1 doubled its compile time, compiles unoptimised: qel_add_gtest). They
# compile with clang, which builds instrumented code about 40 % quicker than GCC (and so the tree is
# checked by both compilers). Every build compiles the product libraries in batches of files
# (QEL_UNITY): a cold build parses the shared headers once a batch instead of once a file. The ASan
# build also makes the libFuzzer programs (QEL_FUZZ), which Tools/fuzz.sh then runs from build-asan/
# instead of building them again. When
# ccache is installed every build goes through it (cache in $CCACHE_DIR, default ~/.cache/ccache) with this
# checkout as its base folder: sources are handed over relative to the build folder, so a second run,
# in this checkout or in a fresh clone anywhere, compiles only what changed. Location lines read the
# same either way (CMakeLists.txt maps both path forms). The test programs of the sanitizer builds
# (clang) start from one shared precompiled header, and run as a few shards each (qel_add_gtest).
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
# With QEL_TEST_PCH the test programs share a precompiled header: the cache serves units built on it only
# with this sloppiness (added to the user's own setting).
if command -v ccache >/dev/null; then
  sloppiness=$(ccache -k sloppiness 2>/dev/null || true)
  export CCACHE_SLOPPINESS="${sloppiness:+$sloppiness,}pch_defines,time_macros"
fi

usage() {
  echo "usage: $0 [--format|--asan|--tsan] [--build|--test]" >&2
  exit 2
}
mode=normal
steps=both
for arg in "$@"; do
  case "$arg" in
    --format) mode=format ;;
    --asan) mode=asan ;;
    --tsan) mode=tsan ;;
    --build) steps=build ;;
    --test) steps=test ;;
    "") ;;
    *) usage ;;
  esac
done
building() { [[ $steps != test ]]; }
testing() { [[ $steps != build ]]; }

bash Tools/setup-debian.sh

jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
# Many tests spend most of their time waiting (for an X server, a host, blocks paced in real time): CTest
# runs twice as many at once as there are build jobs, unless QEL_TEST_JOBS says how many. Measured on two
# cores, the normal build's tests took 269 s so instead of 433 s.
test_jobs="${QEL_TEST_JOBS:-$((jobs * 2))}"

format_check() {
  # Every tracked C/C++ source; clang-format reports each file that differs from .clang-format.
  git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inl' |
    xargs -0 -r -n 40 -P "$jobs" clang-format --dry-run -Werror
  echo "format: every source matches .clang-format"
}

configure=(-G Ninja -DQEL_WERROR=ON -DQEL_UNITY=ON)
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Debug information is line tables only (-g1): enough for stack traces and sanitizer reports, and a
# quarter quicker to compile and link than full information.
o2=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
o1=(-DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

case "$mode" in
  format)
    format_check
    ;;
  normal)
    if building; then
      [[ $steps == build ]] || format_check
      cmake -S . -B build "${configure[@]}" "${o2[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      cmake --build build -j "$jobs"
    fi
    if testing; then
      ctest --test-dir build --output-on-failure -j "$test_jobs" --timeout 600
    fi
    ;;
  asan)
    # Debug keeps the assertions on.
    # Benchmarks are not tests: the sanitizer build leaves them out.
    if building; then
      CC=clang CXX=clang++ cmake -S . -B build-asan "${configure[@]}" "${o1[@]}" -DCMAKE_BUILD_TYPE=Debug \
        -DQEL_SANITIZE=address -DQEL_BENCH=OFF -DQEL_FUZZ=ON
      cmake --build build-asan -j "$jobs"
    fi
    if testing; then
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j "$test_jobs" --timeout 900
    fi
    ;;
  tsan)
    # Only the programs of the tests labelled tsan (the target tsan_tests) are built.
    if building; then
      CC=clang CXX=clang++ cmake -S . -B build-tsan "${configure[@]}" "${o1[@]}" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=thread
      cmake --build build-tsan -j "$jobs" --target tsan_tests
    fi
    if testing; then
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/Tools/tsan-suppressions.txt \
        ctest --test-dir build-tsan --output-on-failure -j "$test_jobs" --timeout 900 -L tsan
    fi
    ;;
esac
