#!/usr/bin/env bash
# Builds the app for Windows against the cached Qt for Windows, then runs it under Wine
# (run_app_wine.sh). Without that cache it skips, loudly: building Qt takes far longer
# than a test may.
# Usage: app_wine_test.sh <source root> <output directory>
set -uo pipefail
root=$1
out=$2
BUILD_DIR="$out/build" "$root/scripts/windows-build.sh" app
status=$?
[ "$status" -eq 0 ] || exit "$status"
exec bash "$root/tests/windows/run_app_wine.sh" "$out/build/deploy/sorrel" "$out/run"
