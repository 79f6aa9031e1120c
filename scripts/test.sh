#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless: the suite, the same
# suite built with AddressSanitizer and UBSan, and a short run of each fuzzer.
# SORREL_QUICK=1 runs the plain suite only. BUILD_DIR, ASAN_BUILD_DIR and FUZZ_BUILD_DIR
# choose the build directories.
# Every stage runs even when one before it failed. The last line counts what actually
# ran; the exit status is non-zero when anything failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export QT_QPA_PLATFORM=offscreen
build="${BUILD_DIR:-$root/build}"
asan_build="${ASAN_BUILD_DIR:-$root/build-asan}"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

passed=0
failed=0
skipped=0
failures=() # what failed, named in the closing lines

# A step that produces no test results of its own (an install, a build) counts as one
# failed test when it fails, so the closing line never reads "0 failed" after a failure.
step_failed() {
    failed=$((failed + 1))
    failures+=("$1")
}

# Adds the results of one CTest run from its JUnit report. That report files a test whose
# program could not be started under "skipped" too; only a test that skipped itself
# (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or is disabled counts as skipped here.
count_ctest() { # <stage> <junit file> <ctest status>
    local p=0 f=0 s=0
    if [ -s "$2" ]; then
        read -r p f s < <(awk '
            /<testcase / {
                match($0, /status="[a-z]*"/)
                status = substr($0, RSTART + 8, RLENGTH - 9)
                if (status == "run") p++
                else if (status == "fail") f++
                else if (status == "disabled") s++
                else pending = 1
            }
            pending && /<skipped message="SKIP_/ { s++; pending = 0 }
            pending && /<\/testcase>/ { f++; pending = 0 }
            END { print p + 0, f + 0, s + 0 }' "$2")
    fi
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    if [ "$f" -gt 0 ]; then
        failures+=("$1: $f test(s)")
    elif [ "$3" -ne 0 ]; then
        step_failed "$1: ctest exited with status $3"
    fi
}

run_suite() { # <stage> <build dir> <ctest options...>
    local stage=$1 dir=$2 status
    ctest --test-dir "$dir" --output-on-failure --output-junit "$results/$stage.xml" "${@:3}"
    status=$?
    count_ctest "$stage" "$results/$stage.xml" "$status"
}

# A harness counts once it has run: passed without a finding, failed with one.
run_fuzzers() {
    local status p f
    "$root/scripts/fuzz.sh" | tee "$results/fuzz.log"
    status=${PIPESTATUS[0]}
    p=$(grep -c '^fuzz_[a-z0-9_]*: .*, no finding$' "$results/fuzz.log")
    f=$(grep -c '^fuzz_[a-z0-9_]*: FINDING$' "$results/fuzz.log")
    passed=$((passed + p))
    failed=$((failed + f))
    if [ "$f" -gt 0 ]; then
        failures+=("fuzzing: $f harness(es) found something")
    elif [ "$status" -ne 0 ]; then
        step_failed "fuzzing: fuzz.sh exited with status $status"
    fi
}

"$root/scripts/deps.sh" test || step_failed "installing the packages"

echo "== Test suite"
if BUILD_DIR="$build" "$root/scripts/build.sh"; then
    run_suite suite "$build" --timeout 600
else
    step_failed "building the suite"
fi

if [ "${SORREL_QUICK:-0}" != 1 ]; then
    echo "== Test suite with AddressSanitizer and UBSan"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
    if BUILD_DIR="$asan_build" BUILD_TYPE=Debug "$root/scripts/build.sh" \
        -DSORREL_SANITIZE=ON -DSORREL_BUILD_BENCH=OFF -DSORREL_BUILD_UI=ON -DSORREL_BUILD_TESTS=ON; then
        # The cross-compiled Windows checks have nothing to sanitize, and the package ships
        # the plain build; they ran above.
        run_suite sanitized "$asan_build" --timeout 900 -E 'conpty|windows_app|packaging'
    else
        step_failed "building the sanitized suite"
    fi

    echo "== Fuzzing (${FUZZ_SECONDS:-30} s per harness)"
    run_fuzzers
fi

echo "=="
for what in "${failures[@]}"; do
    echo "FAILED: $what"
done
echo "tests: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
