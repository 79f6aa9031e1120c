#!/usr/bin/env bash
# Typing latency, start-up and idle memory of the built app next to xterm and a bare Qt
# window, on a private Xvfb display (build/ or $BUILD_DIR). Arguments go to bench_typing
# (--rounds N --keys N --floods 0,1,20 --startups N --only typing|startup). Prints figures
# and ratios; never fails on timing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh" --only xvfb xterm libx11-dev libxext-dev libxtst-dev
if [[ ! -x "$build/bench/bench_typing" ]]; then
    cmake "$build" >/dev/null # finds the X libraries just installed
    cmake --build "$build" --target sorrel bench_typing bench_bare_window
fi

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1920x1200x24 -br -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [[ -e "/tmp/.X11-unix/X${display#:}" ]] && break
    sleep 0.05
done
unset WAYLAND_DISPLAY
runtime="$(mktemp -d)"
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$runtime"' EXIT
export DISPLAY="$display" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$runtime"
"$build/bench/bench_typing" --app "$build/src/app/sorrel" \
    --bare "$build/bench/bench_bare_window" "$@"
