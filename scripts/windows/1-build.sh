#!/usr/bin/env bash
# Step 1 of scripts/windows.sh: the builds the other steps run. Cross-builds the Windows
# panel, the validator double and the Windows suites with MinGW-w64 (windows preset),
# installs the deploy folder (build/windows/deploy) and checks that every DLL it imports is
# in it or Windows' own, and packs the test build's installer (build/windows/installer/).
# Fetches Debian's zstd source once for the cross-build's static libzstd (zstd-source.sh).
# Also builds, with the dev preset, the update-service double and the test PKI that the
# later steps serve with. Needs nothing before it; runs outside the sandbox.
#
#   scripts/windows/1-build.sh
#   ARDELO_WINDOWS_SDK_ARCHIVE=/path/qt-mingw-sdk.tar.xz scripts/windows/1-build.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
cd "$root"

"$root/scripts/install-deps.sh"
"$root/scripts/windows/zstd-source.sh"
say "builds: update-service double (dev), panel and suites (windows)"
cmake --preset dev >/dev/null
cmake --build --preset dev --target update_service_double ardelo_test_pki
cmake --preset windows ${ARDELO_WINDOWS_SDK_ARCHIVE:+-DARDELO_WINDOWS_SDK_ARCHIVE="$ARDELO_WINDOWS_SDK_ARCHIVE"} >/dev/null
cmake --build --preset windows
rm -rf "$build/deploy"
cmake --install "$build" --prefix "$build/deploy" >/dev/null
"$root/scripts/windows/check-deploy-imports.sh" "$build/deploy"
rm -rf "$build/installer"
cpack --config "$build/CPackConfig.cmake" -B "$build/installer" >"$build/cpack.log" 2>&1 \
  || { cat "$build/cpack.log" >&2; exit 1; }
say "deploy folder complete; test installer in $build/installer"
