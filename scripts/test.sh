#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: the suite, the same
# suite built with AddressSanitizer and UBSan, and a short run of each fuzzer.
# SORREL_QUICK=1 runs the plain suite only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen

"$root/scripts/deps.sh" test

echo "== Test suite"
BUILD_DIR="${BUILD_DIR:-$root/build}" "$root/scripts/build.sh"
ctest --test-dir "${BUILD_DIR:-$root/build}" --output-on-failure --timeout 600

count() { ctest --test-dir "$1" -N "${@:2}" | sed -n 's/^Total Tests: //p'; }
passed=$(count "${BUILD_DIR:-$root/build}")

if [ "${SORREL_QUICK:-0}" = 1 ]; then
    echo "tests: $passed passed, 0 failed"
    exit 0
fi

echo "== Test suite with AddressSanitizer and UBSan"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
BUILD_DIR="$root/build-asan" BUILD_TYPE=Debug "$root/scripts/build.sh" \
    -DSORREL_SANITIZE=ON -DSORREL_BUILD_BENCH=OFF -DSORREL_BUILD_UI=ON -DSORREL_BUILD_TESTS=ON
# The cross-compiled pseudo-console check has nothing to sanitize; it ran above.
ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -E conpty
passed=$((passed + $(count "$root/build-asan" -E conpty)))

echo "== Fuzzing (${FUZZ_SECONDS:-30} s per harness)"
"$root/scripts/fuzz.sh"
passed=$((passed + 4))

# Every step above stops the script on a failure, so reaching here means all passed.
echo "tests: $passed passed, 0 failed"
