#!/usr/bin/env bash
# Runs every benchmark of a build (build/ or $BUILD_DIR) one after the other, offscreen:
# the filters, the output streams (cost per MB at growing sizes), the screen under load
# with the stalls of user actions, escape storms, and cat through a real pseudo-terminal
# next to a bare reader, and completion in a folder of 10,000 files. They print figures
# and ratios; none fails on timing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
export QT_QPA_PLATFORM=offscreen
for bench in bench_filters bench_stream bench_ui bench_storms bench_cat bench_screen bench_completion; do
    if [[ ! -x "$build/bench/$bench" ]]; then
        echo "== $bench: not built" >&2
        continue
    fi
    echo "== $bench"
    # The offscreen platform warns about every change of the window's size limits.
    "$build/bench/$bench" 2> >(grep -v -e propagateSizeHints -e XDG_RUNTIME_DIR >&2)
done
