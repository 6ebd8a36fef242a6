#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset, clang++) and runs each for a bounded time,
# starting from the seeds in fuzz/corpus/<name>. Fails when any target finds a fault; the
# crashing input is left in the build folder's fuzz-artifacts/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60; or FUZZ_SECONDS)
#   FUZZ_BUILD_DIR=build/my-fuzz scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-build/fuzz}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "seconds must be a whole number: $seconds" >&2; exit 2; }

targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/ardelo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
  # Seeds stay untouched: the fuzzer grows a copy.
  corpus="$work/${target#fuzz_}"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${target#fuzz_}"
  [ -d "$seeds" ] && cp -a "$seeds/." "$corpus/"
  echo "== $target for ${seconds}s"
  if ! ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus"; then
    echo "== $target FAILED (input in $artifacts)" >&2
    status=1
  fi
done
exit $status
