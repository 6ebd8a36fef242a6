#!/usr/bin/env bash
# The update's forms on a real pair: two consecutive releases of a 106 MB Windows
# executable from the npm registry (@biomejs/cli-win32-x64 2.6.10 and 2.6.11, package/biome.exe),
# fetched with npm pack into BUILD/bench-pair/ (never checked in), published there as the
# maker does (scripts/publish/make-update.sh, signed with the test key), then updated to in
# each form by bench_update_forms inside the sandbox. The pair and its forms are kept for the
# next run; making the patch takes minutes.
#
#   bench/update/forms.sh BUILD [ROUNDS]      (BUILD: a bench build, such as build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:?usage: forms.sh BUILD [ROUNDS]}")
rounds=${2:-3}
pair=$build/bench-pair
served=$pair/served
mkdir -p "$pair" "$served"
cd "$pair"
for version in 2.6.10 2.6.11; do
  if [ ! -f "$version.exe" ]; then
    npm pack --silent "@biomejs/cli-win32-x64@$version" >/dev/null
    tar -xzf "biomejs-cli-win32-x64-$version.tgz" package/biome.exe
    mv package/biome.exe "$version.exe"
    rmdir package
  fi
done
cd "$served"
if [ ! -f KestavoWindows.minisig ] || ! cmp -s KestavoWindows "$pair/2.6.11.exe"; then
  cp "$pair/2.6.11.exe" KestavoWindows
  minisign -S -s "$root/tests/fixtures/update-key/minisign.key" -m KestavoWindows \
    -x KestavoWindows.minisig </dev/null >/dev/null
  printf '%s' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" > lastUpdate.txt
  rm -rf patches KestavoWindows.zst
fi
if [ ! -f KestavoWindows.zst ] || [ -z "$(ls patches 2>/dev/null)" ]; then
  start=$(date +%s)
  /usr/bin/time -f "made in %e s, peak %M KiB" \
    "$root/scripts/publish/make-update.sh" KestavoWindows "$pair/2.6.10.exe"
  echo "($(( $(date +%s) - start )) s in all)"
fi
"$root/scripts/sandbox.sh" "$build/tests/pki/ca.pem" \
  "$build/bench/update/bench_update_forms" "$served" "$pair/2.6.10.exe" "$rounds"
