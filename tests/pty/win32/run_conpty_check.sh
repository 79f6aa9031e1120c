#!/usr/bin/env bash
# Builds the Qt-free ConPTY session with mingw-w64 and runs its check under Wine.
# A failed build fails the test; a Wine that cannot start at all skips only the run, loudly.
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
    -I"$src_dir" "$src_dir/conpty_win32.cpp" "$test_dir/conpty_check.cpp" \
    -static -o "$exe"; then
    echo "FAILED: the Win32 part does not compile"
    exit 1
fi
echo "compiled $exe"

wine=${SORREL_WINE:-$(command -v wine || command -v wine64 || true)}
if [ -z "$wine" ]; then
    echo "SKIPPED: wine cannot start: wine is not installed"
    exit 0
fi

# A throwaway prefix, and its wineserver ended with it, so runs never share state.
prefix=$(mktemp -d)
cleanup() {
    WINEPREFIX="$prefix" timeout 30 wineserver -k >/dev/null 2>&1
    rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# The first start creates the prefix (wineboot), which is slow.
started=$(date +%s)
probe=$(timeout -k 10 240 "$wine" cmd.exe /c echo wine-started 2>&1)
probe_status=$?
if ! grep -q wine-started <<<"$probe"; then
    echo "SKIPPED: wine cannot start: status $probe_status: $(tr '\n' ' ' <<<"$probe" | cut -c1-400)"
    exit 0
fi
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
