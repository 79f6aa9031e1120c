#!/usr/bin/env bash
# Runs the Windows build of the app (scripts/windows-build.sh) under Wine on a virtual X
# display, as a Windows user would start it: the shell is found by discovery (a stand-in
# pwsh.exe on PATH), runs on a pseudo console, gets a typed command; a second instance
# is opened and closed, then the window is closed and nothing may stay behind.
# Exit status 77 (skipped) when there is no Windows build or Wine cannot start.
# Usage: run_app_wine.sh <folder with sorrel.exe> <output directory> [screenshot.png]
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
app_dir=$1
out_dir=$(mkdir -p "$2" && cd "$2" && pwd)
screenshot=${3:-}
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}

if [ ! -f "$app_dir/sorrel.exe" ]; then
    echo "SKIPPED: no Windows build in $app_dir (scripts/windows-build.sh makes one; its" \
        "first run builds Qt for Windows and takes long)"
    exit 77
fi
for tool in wine Xvfb xdotool import "$cxx"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: $tool is not installed"
        exit 77
    fi
done

failures=0
check() {
    if [ "$1" = 0 ]; then
        echo "ok: $2"
    else
        echo "FAILED: $2"
        failures=$((failures + 1))
    fi
}

bin="$out_dir/bin"
mkdir -p "$bin"
if ! "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror -municode -static \
    "$here/stand_in_pwsh.cpp" -o "$bin/pwsh.exe"; then
    echo "FAILED: the stand-in shell does not compile"
    exit 1
fi

prefix=""
xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    if [ -n "$prefix" ]; then
        WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1
        rm -rf "$prefix"
    fi
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    return 0
}
trap cleanup EXIT

# A display of our own, on the first free number.
display_file="$out_dir/display"
Xvfb -displayfd 4 -screen 0 1280x860x24 -nolisten tcp 4>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_file")"

# A throwaway prefix; no menu builder and no Mono or Gecko installers (see the ConPTY
# check for why the menu builder must not run).
prefix=$(mktemp -d)
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
started=$(date +%s)
timeout -k 10 180 wine cmd.exe /c echo wine-started >"$out_dir/wine_start.log" 2>&1
timeout -k 10 60 wineserver -w
if ! grep -q wine-started "$out_dir/wine_start.log"; then
    echo "SKIPPED: wine cannot start: $(tr '\n' ' ' <"$out_dir/wine_start.log" | cut -c1-300)"
    exit 77
fi
echo "wine started in $(($(date +%s) - started)) s"

# Wine-only: Wine ships a powershell.exe stub that exits at once, where discovery looks for
# Windows PowerShell. Without it discovery goes on to "pwsh" on PATH, which is the stand-in.
rm -f "$prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"

winpath() { echo "Z:${1//\//\\}"; }
record="$out_dir/pwsh-record.txt"
typed="$out_dir/typed.txt"
rm -f "$record" "$typed"
export WINEPATH="$(winpath "$bin")" SORREL_PWSH_RECORD="$(winpath "$record")"

# Wine-only: a shell on a pseudo console inherits the app's standard handles there, where
# Windows gives it the console's. Started from a terminal (script(1)), the app's handles
# are console handles, which the shell then resolves against its own console.
(cd "$out_dir" && exec script -qec "wine '$app_dir/sorrel.exe'" /dev/null) \
    </dev/null >"$out_dir/app.log" 2>&1 &
app_pid=$!

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 5))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}
# Checked anew on each try of wait_for. Wine's processes show their Windows command
# line; the anchor keeps out the POSIX stand-in of the other tests (/bin/sh .../pwsh).
wine_stand_ins() { pgrep -f '^(pwsh|[A-Za-z]:\\.*\\pwsh\.exe)( |$)' | wc -l; }
started_at_least() { [ "$(grep -c '^\[start' "$record" 2>/dev/null)" -ge "$1" ]; }
running_at_least() { [ "$(wine_stand_ins)" -ge "$1" ]; }
running_at_most() { [ "$(wine_stand_ins)" -le "$1" ]; }

window=""
find_window() { window=$(xdotool search --onlyvisible --class sorrel 2>/dev/null | tail -n1) && [ -n "$window" ]; }
wait_for 120 find_window
check $? "the window is shown"
[ -n "$window" ] || exit 1
eval "$(xdotool getwindowgeometry --shell "$window")" # X Y WIDTH HEIGHT
echo "window $window at ${X},${Y}, ${WIDTH}x${HEIGHT}"

wait_for 60 started_at_least 1
check $? "discovery starts the stand-in shell"
args=$(tr -d '\r' <"$record") # the stand-in writes Windows line ends
grep -qx 'arg: pwsh' <<<"$args" && grep -qx 'arg: -NoLogo' <<<"$args" &&
    grep -qx 'arg: Bypass' <<<"$args"
check $? "it is started as \"pwsh -NoLogo -ExecutionPolicy Bypass\", found on PATH"
cat "$record"
sleep 3 # the first prompt reaches the view

# No window manager here: the window gets the focus by hand, then a click into the line.
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT - 23)) click 1
sleep 0.5
xdotool type --delay 40 "echo typed through the pseudo console> $(winpath "$typed")"
xdotool key Return
wait_for 30 test -s "$typed"
check $? "a typed command reaches the shell and runs"
xdotool type --delay 40 "dir /b C:\\"
xdotool key Return
sleep 4
if [ -n "$screenshot" ]; then
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$screenshot"
    echo "saved $screenshot"
fi
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/one-instance.png"

# A second instance from the sidebar's "+", then closed with its own cross.
xdotool mousemove --window "$window" 211 25 click 1
wait_for 60 started_at_least 2
check $? "a second instance starts its own shell"
wait_for 20 running_at_least 2
check $? "both shells run"
sleep 2
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/two-instances.png"
xdotool mousemove --window "$window" 203 "${SECOND_CLOSE_Y:-157}" click 1
wait_for 30 running_at_most 1
check $? "closing an instance ends its shell"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out_dir/closed.png"

# Quitting: the window's close message, as Alt+F4 or the taskbar sends it.
timeout 30 wine taskkill /im sorrel.exe >>"$out_dir/app.log" 2>&1
wait_for 60 bash -c "! kill -0 $app_pid"
check $? "the app quits when its window is closed"
timeout 60 wineserver -w
check $? "no process stays behind (every shell ended)"
app_pid=""
echo "app log:"
tail -n 20 "$out_dir/app.log"

if [ "$failures" -gt 0 ]; then
    echo "windows app check FAILED ($failures)"
    exit 1
fi
echo "windows app check passed"
