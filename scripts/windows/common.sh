# Shared by scripts/windows.sh and its steps in this folder; sourced, not run.
# shellcheck shell=bash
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

# A fresh prefix of the sandbox's own in $1, its log in $2. Its user folders are plain
# folders inside it, not links into this machine's home, so Documents is the prefix's user
# folder; sets WINEPREFIX and documents.
fresh_prefix() {
  export WINEPREFIX=$1
  say "making a Wine prefix"
  "$wine" wineboot -i >"$2" 2>&1
  "$wineserver" -w
  local users link
  users=$WINEPREFIX/drive_c/users/$(id -un)
  for link in "$users"/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  documents=$users/Documents
}
