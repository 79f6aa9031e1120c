#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang (ASan + UBSan) and runs each one for
# FUZZ_SECONDS seconds (default 30), starting from the seed corpus in fuzz/corpus.
# Longer runs: FUZZ_SECONDS=3600, or FUZZ_RUNS=10000000 for a number of executions.
# FUZZ_HARNESSES picks some of the harnesses. Fails on any finding.
# The mutations follow a fixed seed, so that a run finds again what the same run found
# before, and a test run passes or fails on the code alone; FUZZ_SEED=0 takes a new
# seed each run, for searching further.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-30}"
if [ -n "${FUZZ_RUNS:-}" ]; then
    limit=(-runs="$FUZZ_RUNS")
    budget="$FUZZ_RUNS runs"
else
    limit=(-max_total_time="$seconds")
    budget="${seconds}s"
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSORREL_FUZZ=ON -DSORREL_BUILD_UI=OFF -DSORREL_BUILD_TESTS=OFF -DSORREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
# The terminal screen's harness runs Debian 12's libvterm 0.1.4 behind the screen's
# stream guard, which keeps the faults the fuzzer found in it from being reached.
for harness in ${FUZZ_HARNESSES:-utf8_decoder filters prompt_rules live_output shell_marks terminal_screen display_line block_screen}; do
    # New inputs go to a scratch corpus, so the checked-in seeds stay small.
    mkdir -p "$work/$harness"
    log="$work/$harness.log"
    if "$build/fuzz/fuzz_$harness" "${limit[@]}" -seed="${FUZZ_SEED:-1}" -max_len=4096 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/" "$work/$harness" "$root/fuzz/corpus/$harness" \
        >"$log" 2>&1; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
        echo "fuzz_$harness: ${runs:-?} executions (limit: $budget), no finding"
    else
        echo "fuzz_$harness: FINDING"
        tail -40 "$log"
        cp "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$root/" 2>/dev/null || true
        status=1
    fi
done
exit $status
