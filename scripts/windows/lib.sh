# Shared by scripts/windows.sh's steps in this folder; sourced, not run.
# shellcheck shell=bash
# shellcheck disable=SC2034 # the steps read these
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/windows         # the test build (windows preset), made by 1-build.sh
release=$root/build/windows-release  # the release build, made by 5-installers.sh
dev=$root/build/dev               # the Linux build: the update-service double, the test PKI
state=$build/wine                 # the prefix, the served folder, the programs' logs
artifacts=$build/artifacts        # screenshots and the suites' output
ca=$dev/tests/pki/ca.pem          # the test CA, which signed the update-service double's certificate
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

say() { echo "== windows: $*"; }
# The Windows path under which Wine shows a path of this machine (drive Z: is its root).
winpath() { echo "Z:${1//\//\\}"; }

# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 4))); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

# Runs the calling step again inside the network sandbox (scripts/sandbox.sh) with these
# arguments, unless it is in there already; the update service's certificate is the test CA's.
in_sandbox() {
  [ -n "${ARDELO_IN_SANDBOX:-}" ] || exec "$root/scripts/sandbox.sh" "$ca" "$(readlink -f "$0")" "$@"
}

# What every Wine program of the run shares. The prefixes' zone from their first start on:
# the date-time rows are Madrid's wall-clock times, and a zone set later does not reach what
# Wine has already set up.
wine_env() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export TZ=Europe/Madrid
  export HOME=$state/home
  mkdir -p "$HOME"
}

# The programs a step starts in the background, and the prefix's, end with the step.
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true
}

# Uses the prefix in $1: sets WINEPREFIX and documents, its user's Documents folder.
use_prefix() {
  export WINEPREFIX=$1
  documents=$WINEPREFIX/drive_c/users/$(id -un)/Documents
  [ -d "$WINEPREFIX/drive_c" ] || { echo "no Wine prefix in $WINEPREFIX: run 2-prefix.sh" >&2; exit 1; }
}

# The opening of a step that runs the run's own programs under Wine in the prefix step 2
# made: inside the sandbox, with the shared environment, its programs ended with the step,
# and the artifacts folder at hand.
enter_run_prefix() {
  in_sandbox "$@"
  wine_env
  use_prefix "$state/prefix"
  trap cleanup EXIT
  mkdir -p "$artifacts"
}

# A fresh prefix of the sandbox's own in $1, its log in $2. Its user folders are plain
# folders inside it, not links into this machine's home, so Documents is the prefix's user
# folder; sets WINEPREFIX and documents.
fresh_prefix() {
  rm -rf "$1"
  mkdir -p "$1"
  export WINEPREFIX=$1
  say "making a Wine prefix"
  "$wine" wineboot -i >"$2" 2>&1
  "$wineserver" -w
  local link
  for link in "$WINEPREFIX/drive_c/users/$(id -un)"/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  use_prefix "$1"
}

# The update-service double at the build's address, https://localhost:18443, publishing a
# fresh copy of the Windows validator double in $served; its log in $1. Wine cannot wait for
# Linux programs, so the suites never start it themselves.
serve_updates() {
  served=$state/served
  rm -rf "$served"
  "$dev/tests/doubles/update_service/update_service_double" --prepare --folder "$served" \
    --executable "$build/tests/doubles/kestavo/Kestavo.exe" >/dev/null
  "$dev/tests/doubles/update_service/update_service_double" --folder "$served" --port 18443 \
    >"$1" 2>&1 &
  pids+=($!)
  within 10 listens 18443 || { cat "$1" >&2; echo "the update-service double does not listen" >&2; exit 1; }
}

# Whether something accepts connections on loopback port $1.
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# An Xvfb display of the sandbox's own, its log in $1; sets DISPLAY.
start_display() {
  local fd number
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -nolock -screen 0 1280x800x24 >"$1" 2>&1 &
  pids+=($!)
  read -r -t 30 number <&"$fd"
  export DISPLAY=:$number
}
