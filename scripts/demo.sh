#!/usr/bin/env bash
# Builds the panel and runs it against local demo services: the update-service double on
# https://localhost:18443 publishes the validator double (a stand-in Kestavo.exe), signed
# with the test key that the dev build trusts. Everything runs in the network sandbox, so
# nothing but loopback is ever reached; the window opens on the desktop's X display, or on
# a private Xvfb (with a screenshot) when there is none.
#
#   scripts/demo.sh            run until the window is closed
#   DEMO_SECONDS=20 scripts/demo.sh   stop after 20 s (screenshot of the window in
#                                     build/dev/demo/, or in DEMO_SCREENSHOT when set)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/dev

if [ "${1:-}" != --inside ]; then
  ./scripts/install-deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target ardelo-validator kestavo_double update_service_double ardelo_test_pki
  export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
  exec env ARDELO_SANDBOX_KEEP_DISPLAY=1 ./scripts/sandbox.sh "$build/tests/pki/ca.pem" "$0" --inside
fi

demo=$build/demo
mkdir -p "$demo/home"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

tests/doubles/update_service/serve-demo.sh "$build" "$build/tests/doubles/kestavo/Kestavo.exe" \
  >"$demo/update-service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/18443) 2>/dev/null && break
  sleep 0.1
done

if [ -z "${DISPLAY:-}" ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -nolock -screen 0 1280x800x24 >"$demo/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 10 number <&"$fd"
  export DISPLAY=:$number
  : "${DEMO_SECONDS:=15}"
fi

echo "Panel data and log: $demo/home/Documents/ardelo (log in logs/Kestavo.log)"
HOME=$demo/home QT_QPA_PLATFORM=xcb "$build/src/ardelo-validator" &
panel=$!
pids+=($panel)
if [ -n "${DEMO_SECONDS:-}" ]; then
  sleep "$DEMO_SECONDS"
  shot=${DEMO_SCREENSHOT:-$demo/screenshot.png}
  window=$(xdotool search --onlyvisible --pid "$panel" 2>/dev/null | head -n 1 || true)
  # No time stamps in the file, so an unchanged window gives an unchanged picture.
  import -window "${window:-root}" -define png:exclude-chunks=date,time "$shot" 2>/dev/null &&
    echo "Screenshot: $shot"
  kill "$panel"
fi
wait "$panel" || true
