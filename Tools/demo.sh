#!/usr/bin/env bash
# The first thing to try: builds the plug-in, installs it for the current user and plays our demo piece
# through it.
#   bash Tools/demo.sh                 installs what building and rendering need and, when no sound-file
#                                      player is there, aplay (Tools/setup-debian.sh --build, --player; no
#                                      test tools), builds into build/, installs ZorvaMagStage.vst3 into
#                                      ~/.vst3 (replacing only that bundle), writes the demo piece and
#                                      renders it with vst3host and the default preset
#   --seconds S                        length of the demo piece (default 20)
#   --no-install                       renders the bundle of the build folder; ~/.vst3 is left alone
#   --render-only                      no set-up, no build, no install: uses what the build folder holds
#   --build DIR                        build folder (default build/)
#   --out DIR                          where the demo piece and its rendering go (default <build>/demo)
#   --jobs N                           compile jobs at once (default CMAKE_BUILD_PARALLEL_LEVEL when it is
#                                      set, else one per processor)
# Prints the two sound files' paths, the real-time factor of the rendering, a command that plays both
# with a player that is installed (or says that none is) and how long each step took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

seconds=20
install=1
setup_and_build=1
build="$root/build"
out=""
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds needs a value}"; shift 2 ;;
    --no-install) install=0; shift ;;
    --render-only) setup_and_build=0; install=0; shift ;;
    --build) build="${2:?--build needs a folder}"; shift 2 ;;
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--no-install] [--render-only] [--build DIR] [--out DIR] [--jobs N]" >&2
       exit 2 ;;
  esac
done
out="${out:-$build/demo}"

case "$jobs" in
  '' | *[!0-9]* | 0) echo "demo: --jobs needs a whole number above 0, not '$jobs'" >&2; exit 2 ;;
esac

# Sound-file players, the first one installed is offered: PipeWire's, PulseAudio's, plain ALSA's, sox's.
players=(pw-play paplay aplay play)
find_player() {
  player=""
  local p
  for p in "${players[@]}"; do
    if command -v "$p" >/dev/null; then
      player=$p
      return
    fi
  done
}

# Each step's wall time, printed at the end so that a user knows what to expect next time.
timings=()
step_start=$SECONDS
step_done() {
  timings+=("$(printf '%-10s %4d s' "$1" $((SECONDS - step_start)))")
  step_start=$SECONDS
}

if [ "$setup_and_build" = 1 ]; then
  echo "Installing what is missing..."
  bash "$root/Tools/setup-debian.sh" --build
  find_player
  if [ -z "$player" ]; then bash "$root/Tools/setup-debian.sh" --player; fi
  step_done install
  configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if command -v ccache >/dev/null; then
    configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  echo "Configuring $build..."
  configure_log="$build/demo-configure.log"
  mkdir -p "$build"
  if ! cmake -S "$root" -B "$build" "${configure[@]}" >"$configure_log" 2>&1; then
    echo "demo: configuring failed; CMake's output is in $configure_log. Its last lines:" >&2
    tail -n 15 "$configure_log" >&2
    exit 1
  fi
  step_done configure
  echo "Building the plug-in, vst3host and the demo writer (the first build takes a few minutes)..."
  cmake --build "$build" -j "$jobs" --target zorva_vst3 vst3host qeldemo
  step_done build
fi

bundle_name="ZorvaMagStage.vst3"
bundle="$build/vst3/$bundle_name"
vst3host="$build/Tools/vst3host/vst3host"
qeldemo="$build/Tools/DemoPiece/qeldemo"
for f in "$bundle" "$vst3host" "$qeldemo"; do
  if [ ! -e "$f" ]; then
    echo "demo: $f is missing; build first (bash Tools/demo.sh without --render-only)" >&2
    exit 1
  fi
done

if [ "$install" = 1 ]; then
  target="$HOME/.vst3"
  mkdir -p "$target"
  # Only our own bundle is replaced; the rest of the folder is not touched.
  rm -rf "${target:?}/$bundle_name"
  cp -r "$bundle" "$target/"
  bundle="$target/$bundle_name"
  echo "Installed: $bundle"
fi

mkdir -p "$out"
piece="$out/zorva-demo.wav"
rendered="$out/zorva-demo-through-zorva.wav"
"$qeldemo" "$piece" --seconds "$seconds" >/dev/null
report="$("$vst3host" render "$bundle" "$piece" "$rendered" --no-progress)"
echo "Demo piece: $piece"
echo "Rendered:   $rendered"
echo "$report" | grep -i 'real-time factor' || echo "$report"
step_done render
find_player
if [ -n "$player" ]; then
  echo "Listen to both (the piece first, then through the plug-in):"
  echo "  $player \"$piece\" && $player \"$rendered\""
else
  echo "No sound-file player is installed (looked for ${players[*]}): 'bash Tools/setup-debian.sh --player'"
  echo "installs aplay, or load the plug-in in a host and play the piece through it."
fi
echo "Time taken:"
printf '  %s\n' "${timings[@]}"
