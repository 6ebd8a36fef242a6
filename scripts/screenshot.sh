#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture of the running panel: the demo on a
# private Xvfb (whatever display this shell has), the window captured once the automatic
# start has brought up the demo validator.
#   scripts/screenshot.sh        (DEMO_SECONDS=N to capture at another moment; default 15)
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
env -u DISPLAY DEMO_SECONDS="${DEMO_SECONDS:-15}" DEMO_SCREENSHOT="$PWD/docs/screenshot.png" \
  scripts/demo.sh
