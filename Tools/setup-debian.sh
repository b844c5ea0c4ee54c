#!/usr/bin/env bash
# Installs, through apt-get, every Debian package that the build and the tests need and that is
# missing. Safe to run again: it installs nothing when everything is present.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld pkg-config git ccache python3
  zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libsoxr-dev
  clang libclang-rt-14-dev clang-format
  libexpat1-dev
  sox libsndfile1-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev xvfb libpixman-1-dev
  # The file dialog's desktop portal (sd-bus) and the private message bus of its tests.
  libsystemd-dev dbus-daemon
  libfreetype-dev libcairo2-dev libfontconfig-dev fonts-dejavu-core fonts-dejavu-extra
  ardour
  # Only for bench_plugin's peer figure (lv2run and Calf's Tape Simulator); no test needs them.
  liblilv-dev calf-plugins
  # Only for bench_dsp's peer figure (the zita-convolver library); no test needs it.
  libzita-convolver-dev
  # Only for bench_ui's text reference (Pango/Cairo); no test needs it.
  libpango1.0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
