#!/usr/bin/env bash
# Step 5 of scripts/windows.sh: the installers. First, outside the sandbox, the release
# installer (build-release.sh: the windows-release presets, signed with a throwaway
# certificate, its files searched for anything of the test build); then, inside it, each
# installer's round trip under Wine in a fresh prefix of its own (installer-round-trip.sh):
# the test build's, its first frame told by the first-frame probe, and the release build's,
# told by its window, with its signatures checked. Needs step 1's builds (the test
# installer, the test build's deploy folder, the test PKI); not step 2's prefix.
#
#   scripts/windows/5-installers.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
if [ "${1:-}" != --round-trips ]; then
  "$root/scripts/windows/build-release.sh"
  in_sandbox --round-trips
fi
wine_env
trap cleanup EXIT
start_display "$state/xvfb-installers.log"

"$root/scripts/windows/installer-round-trip.sh" \
  "$(echo "$build"/installer/ArdeloValidator-*-win64-test.exe)" "$state/test-installer" probe
company=$(sed -n 's/^ARDELO_COMPANY:STRING=//p' "$release/CMakeCache.txt")
homepage=$(sed -n 's/^ARDELO_HOMEPAGE_URL:STRING=//p' "$release/CMakeCache.txt")
"$root/scripts/windows/installer-round-trip.sh" \
  "$(echo "$release"/ArdeloValidator-*-win64.exe)" "$state/release-installer" window \
  "$root/build/windows-release-signing/ca.pem" "$company" "$homepage"
