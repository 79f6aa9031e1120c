#!/usr/bin/env bash
# Builds the Qt-free ConPTY session with mingw-w64 and runs its check under Wine.
# A failed build fails the test; a Wine that cannot start at all skips only the run, loudly
# (exit status 77, which CTest reports as skipped).
# Usage: run_conpty_check.sh <src/pty> <tests/pty/win32> <output directory>
set -uo pipefail
src_dir=$1
test_dir=$2
out_dir=$3
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++}
exe="$out_dir/conpty_check.exe"
mkdir -p "$out_dir"

if ! command -v "$cxx" >/dev/null; then
    echo "FAILED: $cxx not found (scripts/deps.sh installs g++-mingw-w64-x86-64)"
    exit 1
fi
if ! "$cxx" -std=c++20 -O1 -Wall -Wextra -Werror \
    -DNTDDI_VERSION=0x0A000006 -D_WIN32_WINNT=0x0A00 -DUNICODE -D_UNICODE \
    -I"$src_dir/.." "$src_dir/conpty_win32.cpp" "$src_dir/command_line_win32.cpp" \
    "$test_dir/conpty_check.cpp" \
    -static -o "$exe"; then
    echo "FAILED: the Win32 part does not compile"
    exit 1
fi
echo "compiled $exe"

wine=${SORREL_WINE:-$(command -v wine || command -v wine64 || true)}
if [ -z "$wine" ]; then
    echo "SKIPPED: wine cannot start: wine is not installed"
    exit 77
fi

# A throwaway prefix, and its wineserver ended with it, so runs never share state.
prefix=""
cleanup() {
    [ -n "$prefix" ] || return 0
    WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
    prefix=""
}
trap cleanup EXIT
# No menu builder: every Wine session starts it while booting, and it may bring up the
# desktop process before the service manager is ready, which that process does not
# survive. The next program that needs a desktop, a pseudo console's host, then starts
# one that holds the console's output pipe open. It would also write menus into $HOME.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

# Creates a prefix and runs one program in it; the first start creates the prefix
# (wineboot), which is slow. The check starts only once that session has ended, so it
# never runs beside the prefix's set-up.
start_wine() {
    cleanup
    prefix=$(mktemp -d)
    export WINEPREFIX="$prefix"
    timeout -k 10 180 "$wine" cmd.exe /c echo wine-started >"$out_dir/wine_start.log" 2>&1
    start_status=$?
    timeout -k 10 60 wineserver -w
    grep -q wine-started "$out_dir/wine_start.log"
}

# Only the start is tried again, in a new prefix: the check itself runs once.
started=$(date +%s)
attempt=1
until start_wine; do
    echo "wine start $attempt failed with status $start_status: $(tr '\n' ' ' <"$out_dir/wine_start.log" | cut -c1-400)"
    if [ "$attempt" -ge 2 ]; then
        echo "SKIPPED: wine cannot start"
        exit 77
    fi
    attempt=$((attempt + 1))
    started=$(date +%s)
done
echo "wine started in $(($(date +%s) - started)) s"

# Wine routes pseudo console output through the pipe only when its own console is a
# terminal, so the check runs under script(1).
# The check writes its report to a file: its own stdout is a rendered console.
report="$out_dir/conpty_check.txt"
rm -f "$report"
timeout -k 10 240 script -qec "'$wine' '$exe' 'Z:${report//\//\\}'" /dev/null \
    </dev/null >"$out_dir/conpty_check.console" 2>&1
status=$?
if [ -f "$report" ]; then
    cat "$report"
else
    echo "no report; the console showed:"
    tail -c 2000 "$out_dir/conpty_check.console"
fi
echo "check finished $(($(date +%s) - started)) s after wine's start, with status $status"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAILED: the check did not finish in time"
    exit 1
fi
grep -q "conpty check passed" "$report" 2>/dev/null && [ "$status" -eq 0 ]
