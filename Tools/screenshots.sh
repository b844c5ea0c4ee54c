#!/usr/bin/env bash
# Rewrites the editor's reference screenshots (Tests/Editor/Screenshots/*.png) and the README's
# picture (Docs/editor.png) from the current build.
#
# The main window is drawn headless, in process, by the editor test program at UI scales 1, 1.5 and 2 and
# at pixel scale 2, and at scale 1 the settings window that its button opens, the colour editor that the
# settings' "Edit..." opens, the preset manager, each drop-down list opened (list-*-1x: the quick preset
# list, channel group, emphasis curve, impulse, oversampling and UI scale), the oversampling list with
# the pointer on a row, and in the dark scheme "Black" the main window, the colour-scheme list opened and
# the UI scale list with the pointer on a row (the test's fake clock and fresh settings make the pictures the same on every
# run; its X11 case compares real windows under Xvfb with the same pictures). With Xvfb installed,
# the bundle's editor is also shown by `vst3host editor` on a private X server and its window saved
# beside them for review (build/screenshots/xvfb-main-window-1x.png; not a reference).
#
# Every rewritten file is listed with its previous version (build/screenshots/<name>.before.png), so
# the pairs can be compared before the new pictures are committed.
#
# Usage: bash Tools/screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
references="$root/Tests/Editor/Screenshots"
review="$build/screenshots"
tests="$build/Tests/Editor/vst3_editor_tests"

cmake --build "$build" --target vst3_editor_tests vst3host zorva_vst3
mkdir -p "$references" "$review" "$root/Docs"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT

ZORVA_WRITE_SCREENSHOTS="$fresh" "$tests" --gtest_filter='Vst3EditorScreenshots.TheWindowsLookAsTheirScreenshotsHeadless' \
    >"$review/test-output.txt" 2>&1 || {
    cat "$review/test-output.txt" >&2
    echo "screenshots: the editor test failed" >&2
    exit 1
}

# Each new picture replaces its reference; the old one is kept for review.
rewrite() { # rewrite NEW DESTINATION
    local name
    name="$(basename "$2" .png)"
    if [[ -f "$2" ]]; then
        cp "$2" "$review/$name.before.png"
        echo "before: $review/$name.before.png"
    else
        echo "before: (none)"
    fi
    cp "$1" "$2"
    echo "after:  $2"
}
for picture in "$fresh"/*.png; do
    rewrite "$picture" "$references/$(basename "$picture")"
done
rewrite "$fresh/main-window-1x.png" "$root/Docs/editor.png"

# The same window under Xvfb, through the bundle as a host loads it.
if command -v Xvfb >/dev/null; then
    display=":$((90 + RANDOM % 400))"
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    bundle="$(find "$build" -maxdepth 2 -name 'ZorvaMagStage.vst3' -type d | head -n 1)"
    if DISPLAY="$display" "$build/Tools/vst3host/vst3host" editor "$bundle" --frames 60 \
        --screenshot "$review/xvfb-main-window-1x.png" >/dev/null; then
        echo "xvfb:   $review/xvfb-main-window-1x.png"
    else
        echo "screenshots: the editor under Xvfb failed (see above)" >&2
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
fi
