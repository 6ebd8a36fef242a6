#!/usr/bin/env bash
# Runs the dev suites and the AddressSanitizer suites N times each while stress-ng keeps
# every core busy and two workers on the disk, then prints each suite that failed, in
# which runs, and a summary. A suite that passes alone but fails here waits on a clock
# where it should wait on an event. Not part of .ci/run: it takes long.
#
#   scripts/stress-tests.sh N
#
# ARDELO_TEST_TIMEOUT_FACTOR is taken as the environment gives it (1 when unset), so the
# suites meet the load with the bounds CI uses. Each run's ctest output is kept in
# build/stress/PRESET-RUN.log.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 N   (N: how many times each preset's suites run, 1 or more)" >&2
  exit 2
fi
presets=(dev asan)

./scripts/install-deps.sh
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

logs=build/stress
mkdir -p "$logs"
cores=$(nproc)
stress-ng --cpu "$cores" --io 2 --timeout 0 --quiet &
load_pid=$!
stop_load() {
  # stress-ng ends its own workers when it is told to end.
  kill "$load_pid" 2>/dev/null || true
  wait "$load_pid" 2>/dev/null || true
}
trap stop_load EXIT
echo "stress-ng --cpu $cores --io 2 running (pid $load_pid)"

declare -A failed_runs=()
total_failures=0
for preset in "${presets[@]}"; do
  for run in $(seq 1 "$runs"); do
    log=$logs/$preset-$run.log
    echo "== $preset, run $run of $runs ($(date -u +%H:%M:%S) UTC)"
    status=0
    ./scripts/sandbox.sh "build/$preset/tests/pki/ca.pem" ctest --preset "$preset" >"$log" 2>&1 ||
      status=$?
    grep -E '^[0-9]+/[0-9]+ Test +#' "$log" | grep -v ' Passed ' || true
    # ctest's closing list: "  12 - test_name (Failed)", "(Timeout)", "(Subprocess aborted)" ...
    suites=$(sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]\+\) (.*)$/\1/p' "$log" | sort -u)
    if [ "$status" -ne 0 ] && [ -z "$suites" ]; then
      suites="ctest-exit-status-$status"
    fi
    for suite in $suites; do
      failed_runs["$preset $suite"]+=" $run"
      total_failures=$((total_failures + 1))
    done
    tail -n 3 "$log" | grep -E 'tests passed|Total Test time' || true
  done
done
stop_load
trap - EXIT

echo
echo "== Summary: ${#presets[@]} presets, $runs run(s) each, under stress-ng --cpu $cores --io 2"
if [ "$total_failures" -eq 0 ]; then
  echo "no suite failed"
  exit 0
fi
for key in $(printf '%s\n' "${!failed_runs[@]}" | sort | tr ' ' '|'); do
  entry=${key//|/ }
  echo "$entry failed in run(s):${failed_runs[$entry]}"
done
echo "$total_failures suite failure(s); the logs are in $logs/"
exit 1
