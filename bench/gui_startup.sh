#!/usr/bin/env bash
# Start-up and idle figures of the panel in BUILD_DIR (default build/bench), inside the
# sandbox so that the panel's Xvfb and processes stay private.
#   bench/gui_startup.sh [BUILD_DIR] [--runs N] [--idle-seconds S]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
shift || true
[ -f "$build/tests/pki/ca.pem" ] || cmake --build "$build" --target ardelo_test_pki >/dev/null
exec scripts/sandbox.sh "$build/tests/pki/ca.pem" python3 bench/gui_startup.py "$build" "$@"
