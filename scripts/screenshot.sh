#!/usr/bin/env bash
# Starts the app under a virtual X display with a stand-in "pwsh" (a POSIX shell with a
# PowerShell-style prompt), types a command, and saves the screen to docs/screenshot.png.
# Usage: scripts/screenshot.sh [command]   (default: ls -l /)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
app="$build/src/app/sorrel"
out="${SCREENSHOT:-$root/docs/screenshot.png}"
command="${1:-ls -l /}"

# The tools for this script only; the app's own packages come from packages-app.txt.
"$(dirname "${BASH_SOURCE[0]}")/deps.sh" --only xvfb xauth xdotool imagemagick
[ -x "$app" ] || "$root/scripts/build.sh"

tmp="$(mktemp -d)"
cleanup() {
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

cat > "$tmp/pwsh" <<'SH'
#!/bin/sh
# Stand-in for PowerShell: an interactive POSIX shell with a PowerShell-style prompt.
PS1='PS $PWD> '
export PS1
cd "$HOME" 2>/dev/null || true
exec sh -i
SH
chmod +x "$tmp/pwsh"

display=":${SCREENSHOT_DISPLAY:-99}"
Xvfb "$display" -screen 0 1280x860x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
    DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

export DISPLAY="$display" QT_QPA_PLATFORM=xcb PATH="$tmp:$PATH"
"$app" &
app_pid=$!

# Wait for the window, then for the first instance's shell to print its prompt.
for _ in $(seq 100); do
    window="$(xdotool search --pid "$app_pid" 2>/dev/null | tail -1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "${window:-}" ] || { echo "screenshot: no window appeared" >&2; exit 1; }
sleep 1.5
# No window manager runs here: give the window the input focus by hand, then click
# into the command input at the bottom of the window.
xdotool windowfocus --sync "$window" || true
xdotool mousemove --window "$window" 700 777 click 1
sleep 0.3
xdotool type --delay 60 "$command"
sleep 0.5
xdotool key Return
sleep 2
# Something to show in the suggestion list too.
xdotool type --delay 60 "git"
sleep 1

mkdir -p "$(dirname "$out")"
# The screen is larger than the window: keep only the window's rectangle.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
echo "saved $out"
