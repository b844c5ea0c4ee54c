#!/usr/bin/env bash
# Installs, through apt-get, the Debian packages that are missing. Safe to run again: it installs nothing
# when everything is present.
#   Tools/setup-debian.sh           everything the build, the tests and the benchmarks need (Tools/check.sh)
#   Tools/setup-debian.sh --build   only what building the plug-in and vst3host and rendering need
#                                   (Tools/demo.sh); no test tools, no benchmark peers
#   Tools/setup-debian.sh --player  a sound-file player for plain ALSA (aplay), for listening to the demo
# apt-get runs quietly: one line per step and a summary here, its whole output in a log file whose path
# is printed when a step fails.
set -euo pipefail

mode=all
case "${1:-}" in
  --build) mode=build ;;
  --player) mode=player ;;
  "") ;;
  *) echo "usage: $0 [--build|--player]" >&2; exit 2 ;;
esac

# What configuring and building the product, its tools and vst3host need.
build_packages=(
  cmake ninja-build g++ lld pkg-config ccache python3
  zlib1g-dev libfftw3-dev libexpat1-dev libsndfile1-dev nettle-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev
  libfreetype-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra
  # The file dialog's desktop portal (sd-bus).
  libsystemd-dev
)
# What only the tests, the sanitizer builds and the benchmarks add.
test_packages=(
  git libgtest-dev libgmock-dev libbenchmark-dev libsoxr-dev
  clang libclang-rt-14-dev clang-format
  sox xvfb libpixman-1-dev
  # The private message bus of the file dialog's tests.
  dbus-daemon
  ardour
  # The stacks of a frozen Ardour in the Ardour tests, which tell Ardour's own freezes from the plug-in's.
  gdb
  # Only for bench_plugin's peer figure (lv2run and Calf's Tape Simulator); no test needs them.
  liblilv-dev calf-plugins
  # Only for bench_dsp's peer figure (the zita-convolver library); no test needs it.
  libzita-convolver-dev
  # Only for bench_ui's text reference (Pango/Cairo); no test needs it.
  libpango1.0-dev
  # A window manager, for driving the editor by hand under Xvfb as on a desktop; no test needs it.
  openbox
)

case "$mode" in
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  build) packages=("${build_packages[@]}") ;;
  player) packages=(alsa-utils) ;;
esac

# One query for every package (one call per package cost seconds on a loaded machine); a package dpkg
# does not know is missing too.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp "${TMPDIR:-/tmp}/zorva-apt.XXXXXX.log")
# Runs one apt-get step with its output in the log; on failure prints the log's path and its last lines.
step() {
  local what=$1
  shift
  echo "  $what"
  if ! "${sudo_cmd[@]}" "$@" >>"$log" 2>&1; then
    echo "setup: '$what' failed; the whole output is in $log. Its last lines:" >&2
    tail -n 15 "$log" >&2
    exit 1
  fi
}
echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
step "updating the package lists" apt-get update -q
step "downloading and installing" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "Installed ${#missing[@]} packages (apt-get's output: $log)"
