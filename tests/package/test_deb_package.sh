#!/usr/bin/env bash
# The .deb as an operator gets it: CPack makes it from the build's install rules, with the
# run-time dependencies dpkg-shlibdeps finds; lintian reports no error in it; unpacked with
# dpkg -x into a scratch root it holds the program, the desktop entry, the icons and the
# files Debian asks for; and the unpacked program, with a fresh home, paints its first frame
# on the offscreen platform.
#
#   test_deb_package.sh CPACK BUILD_DIR WORK_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
fi
deb=$work/cpack/ardelo-validator_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/cpack")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = ardelo-validator ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), project $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "maintainer $(field Maintainer)"
for library in libqt6widgets6 libqt6network6 libsodium23 libc6; do
  [[ ", $(field Depends)," =~ [\ ,]$library[\ ,] ]] || fail "no $library in Depends: $(field Depends)"
done
[ -n "$(field Description | sed -n 2p)" ] || fail "no long description"

echo "== lintian"
lintian --fail-on error --display-level '>=warning' "$deb" || fail "lintian reports errors"

root=$work/root
dpkg -x "$deb" "$root"
expected=(
  usr/bin/ardelo-validator
  usr/share/applications/ardelo-validator.desktop
  usr/share/icons/hicolor/scalable/apps/ardelo-validator.svg
  usr/share/doc/ardelo-validator/copyright
  usr/share/doc/ardelo-validator/changelog.gz
  usr/share/man/man1/ardelo-validator.1.gz
)
for size in 16 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/ardelo-validator.png
  expected+=("$icon")
  [ -f "$root/$icon" ] || fail "no $icon"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  read -r width height < <(od -An -tu1 -j16 -N8 "$root/$icon" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$width $height" = "$size $size" ] || fail "$icon is ${width}x$height"
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "no $file in the package"
done
[ -x "$root/usr/bin/ardelo-validator" ] || fail "the program is not executable"
desktop-file-validate "$root/usr/share/applications/ardelo-validator.desktop" ||
  fail "the desktop entry does not validate"
gzip -t "$root/usr/share/doc/ardelo-validator/changelog.gz" || fail "changelog.gz is not gzip"

echo "== the unpacked program"
# A runtime folder of its own too: one panel runs per session, and a panel another test
# started meanwhile would otherwise take this launch for a second one.
home=$work/home runtime=$work/runtime
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1 \
  "$root/usr/bin/ardelo-validator" >"$work/panel.out" 2>"$work/panel.err" &
panel=$!
trap 'kill "$panel" 2>/dev/null || true' EXIT
# Asked to, the program quits by itself once its first frame is painted; a minute is only the
# bound for a program that never paints.
for _ in $(seq 600); do
  grep -q '^first-frame-ns [0-9]*$' "$work/panel.out" && break
  kill -0 "$panel" 2>/dev/null || break
  sleep 0.1
done
painted=$(grep -c '^first-frame-ns [0-9]*$' "$work/panel.out" || true)
kill "$panel" 2>/dev/null || true
status=0
wait "$panel" || status=$?
trap - EXIT
if [ "$painted" != 1 ]; then
  cat "$work/panel.err" >&2
  fail "the unpacked program painted no first frame (exit status $status)"
fi
echo "first frame painted; the panel ended with status $status"
