#!/usr/bin/env bash
# Builds the libFuzzer programs (qel_add_fuzzer) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, replays each seed corpus, then fuzzes each program.
#   Tools/fuzz.sh [seconds per program, default 30] [program names, default all]
# QEL_FUZZ_BUILD=<folder> takes the programs from a build already configured with QEL_FUZZ (the ASan
# build of `Tools/check.sh --asan` is one: .ci/run fuzzes from build-asan/), which it only brings up to
# date, instead of configuring build-fuzz/.
# New inputs found while fuzzing go to <build>/corpus-<program>/, never into the sources;
# a crash leaves its input in <build>/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true

bash Tools/setup-debian.sh
# Warnings are errors; -O1 as in the other sanitizer builds; ccache as in Tools/check.sh.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON
           -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build=${QEL_FUZZ_BUILD:-build-fuzz}
if [ -n "${QEL_FUZZ_BUILD:-}" ]; then
  if [ ! -f "$build/fuzzers.txt" ]; then
    echo "$build is not a build configured with QEL_FUZZ (no fuzzers.txt)" >&2
    exit 2
  fi
else
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${configure[@]}" -DQEL_FUZZ=ON -DQEL_SANITIZE=address >/dev/null
fi

targets=()
corpora=()
while IFS=$'\t' read -r target corpus; do
  [ -n "$target" ] || continue
  if [ $# -gt 0 ]; then
    case " $* " in *" $target "*) ;; *) continue ;; esac
  fi
  targets+=("$target")
  corpora+=("$corpus")
done < "$build/fuzzers.txt"

if [ ${#targets[@]} -eq 0 ]; then
  if [ $# -gt 0 ]; then
    echo "no fuzz program named: $*" >&2
    exit 1
  fi
  echo "no fuzz programs registered"
  exit 0
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each program replays its seed corpus, then fuzzes; as many programs run at once as there are
# processors (a fuzzing run uses one). Each writes its own log, printed when it ends.
fuzz_one() {
  local target=$1 corpus=$2 work="$build/corpus-$1"
  mkdir -p "$work"
  echo "== $target: replaying $corpus"
  "$build/fuzz/$target" -runs=0 -artifact_prefix="$build/" "$corpus" || return 1
  echo "== $target: fuzzing for $seconds s"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1 "$work" "$corpus"
}
parallel=$(nproc)
failed=0
pids=()
names=()
finish() {
  local i=$1
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "== ${names[$i]}: FAILED"
  fi
  cat "$build/log-${names[$i]}.txt"
}
for i in "${!targets[@]}"; do
  if [ ${#pids[@]} -ge "$parallel" ]; then
    finish 0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  fuzz_one "${targets[$i]}" "${corpora[$i]}" >"$build/log-${targets[$i]}.txt" 2>&1 &
  pids+=($!)
  names+=("${targets[$i]}")
done
for i in "${!pids[@]}"; do
  finish "$i"
done
exit $failed
