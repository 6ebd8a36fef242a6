#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test inside the network sandbox.
#   scripts/test.sh [dev|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
./scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
./scripts/sandbox.sh "build/$preset/tests/pki/ca.pem" ctest --preset "$preset"
