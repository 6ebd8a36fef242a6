#!/usr/bin/env bash
# The release installer as a maker makes it (the windows-release presets), signed with a
# throwaway code-signing chain made for this run in build/windows-release-signing (its CA in
# ca.pem there, for the checks that follow); then the release's files are searched for
# anything of the test build, and the password is searched for where it must never be.
#
#   build-release.sh            (from scripts/windows.sh, outside the sandbox)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
. scripts/windows/lib.sh
build=$root/build/windows-release
pki=$root/build/windows-release-signing
export ARDELO_SIGN_PASSWORD
ARDELO_SIGN_PASSWORD=$(openssl rand -base64 24)
scripts/windows/make-signing-pki.sh "$pki"

say "release build, signed with a throwaway certificate"
cmake --preset windows-release -DARDELO_SIGN_PKCS12="$pki/signing.p12" \
  ${ARDELO_WINDOWS_SDK_ARCHIVE:+-DARDELO_WINDOWS_SDK_ARCHIVE="$ARDELO_WINDOWS_SDK_ARCHIVE"} \
  >"$build-configure.log"
cmake --build --preset windows-release
rm -rf "$build/deploy"
cmake --install "$build" --prefix "$build/deploy" >"$build-install.log"
scripts/windows/check-deploy-imports.sh "$build/deploy"
rm -f "$build"/ArdeloValidator-*.exe
cpack --preset windows-release >"$build-cpack.log" 2>&1 || { cat "$build-cpack.log" >&2; exit 1; }
version=$(sed -n 's/^project(ArdeloValidator VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer=$build/ArdeloValidator-$version-win64.exe
[ -f "$installer" ] || { echo "cpack --preset windows-release made no $installer" >&2; exit 1; }

say "release content"
key=tests/fixtures/update-key/minisign.pub
scripts/windows/check-release-content.py "$key" "$build/deploy" "$installer"
# The same search finds all of it in the test build, so it sees what it looks for.
scripts/windows/check-release-content.py --expect-present "$key" "$root/build/windows/deploy"

# The password reaches osslsigncode through a pipe only: not the cache, the generated
# scripts, the NSIS script nor any log.
leaks=$(grep -rlF --include='*.txt' --include='*.cmake' --include='*.log' --include='*.ninja' \
  --include='*.nsi' -e "$ARDELO_SIGN_PASSWORD" "$build" "$build"-*.log 2>/dev/null || true)
[ -z "$leaks" ] || { echo "the signing password is written in: $leaks" >&2; exit 1; }
echo "release installer: $installer"
