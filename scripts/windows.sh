#!/usr/bin/env bash
# Cross-builds the Windows panel with MinGW-w64 (windows preset), installs its deploy folder
# (build/windows/deploy) and runs, under Wine inside the network sandbox:
#   - the deployed ardelo-validator.exe from its folder on Xvfb (windows platform, a fresh
#     Wine prefix): it installs the Windows validator double from the update-service double
#     over HTTPS, starts it and shows "Validador activo"; the power button's stop ends it.
#     Screenshots go to build/windows/artifacts/.
#   - the Windows suites of the windows test preset (offscreen platform), output in files.
#   - the round trip of each installer (scripts/windows/installer-round-trip.sh): the test
#     build's (build/windows/installer/…-win64-test.exe) and the release build's, which
#     scripts/windows/build-release.sh makes with the windows-release presets, signs with a
#     throwaway certificate and searches for anything of the test build first.
# The update-service double is the Linux build of the dev preset, serving on the build's
# address, https://localhost:18443; Wine cannot wait for Linux programs, so the suites
# never start it themselves.
#
#   scripts/windows.sh
#   ARDELO_WINDOWS_SDK_ARCHIVE=/path/qt-mingw-sdk.tar.xz scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/windows
release=$root/build/windows-release
dev=$root/build/dev
. scripts/windows/common.sh

if [ "${1:-}" != --inside ]; then
  ./scripts/install-deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target update_service_double ardelo_test_pki
  cmake --preset windows ${ARDELO_WINDOWS_SDK_ARCHIVE:+-DARDELO_WINDOWS_SDK_ARCHIVE="$ARDELO_WINDOWS_SDK_ARCHIVE"} >/dev/null
  cmake --build --preset windows
  rm -rf "$build/deploy"
  cmake --install "$build" --prefix "$build/deploy" >/dev/null

  scripts/windows/check-deploy-imports.sh "$build/deploy"
  rm -rf "$build/installer"
  cpack --config "$build/CPackConfig.cmake" -B "$build/installer" >"$build/cpack.log" 2>&1 \
    || { cat "$build/cpack.log" >&2; exit 1; }
  scripts/windows/build-release.sh

  exec ./scripts/sandbox.sh "$dev/tests/pki/ca.pem" "$0" --inside
fi

artifacts=$build/artifacts
state=$build/wine
rm -rf "$state" "$artifacts"
mkdir -p "$state" "$artifacts"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefixes' zone from their first start on: the date-time rows are Madrid's wall-clock
# times, and a zone set later does not reach what Wine has already set up.
export TZ=Europe/Madrid
export HOME=$state/home
mkdir -p "$HOME"
fresh_prefix "$state/prefix" "$state/wineboot-prefix.log"

# Schannel trusts what crypt32 finds in the prefix's Root store, not the sandbox's
# /etc/ssl/certs: the test CA is written into the machine's Root store in the registry.
ca_der=$state/ca.der
openssl x509 -in "$dev/tests/pki/ca.pem" -outform DER -out "$ca_der"
thumbprint=$(openssl x509 -in "$dev/tests/pki/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\%s]\r\n' "$thumbprint"
  # A serialized certificate: property 32 (the encoded certificate), flags 1, its length.
  size=$(stat -c %s "$ca_der")
  printf '"Blob"=hex:20,00,00,00,01,00,00,00,%s%s\r\n' \
    "$(printf '%08x' "$size" | sed -E 's/(..)(..)(..)(..)/\4,\3,\2,\1,/')" \
    "$(od -An -v -tx1 "$ca_der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
} >"$state/test-ca.reg"
"$wine" regedit /S "$(winpath "$state/test-ca.reg")"
"$wineserver" -w

# The update service publishes the Windows validator double at the build's address.
served=$state/served
"$dev/tests/doubles/update_service/update_service_double" --prepare --folder "$served" \
  --executable "$build/tests/doubles/kestavo/Kestavo.exe" >/dev/null
"$dev/tests/doubles/update_service/update_service_double" --folder "$served" --port 18443 \
  >"$state/update-service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/18443) 2>/dev/null && break
  sleep 0.1
done

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -nolock -screen 0 1280x800x24 >"$state/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <&"$fd"
export DISPLAY=:$number

config_answers() { curl -fs -o /dev/null --max-time 5 http://localhost:5001/config; }
validator_runs() { pgrep -x Kestavo.exe >/dev/null; }
shot() { import -window root "$artifacts/$1.png"; }
# The bounding box WxH+X+Y of the screen's pixels of exactly colour $2 in screenshot $1.
box_of() {
  convert "$artifacts/$1.png" -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%@' info: 2>/dev/null
}
# Whether the pill holds the whole of "Validador activo" and not only its capitals: its
# dark text spans most of the green pill's width (a lone "V" spans a tenth of it).
pill_text_whole() {
  local box w h x y inner text
  box=$(box_of "$1" '#00F808')
  IFS='x+' read -r w h x y <<<"$box"
  inner=$((w - h))
  text=$(convert "$artifacts/$1.png" -crop "${inner}x$((h - 4))+$((x + h / 2))+$((y + 2))" +repage \
    -colorspace Gray -threshold 50% -negate -trim -format '%w' info:)
  echo "pill ${w}x$h at $x,$y; text $text px wide"
  [ "$inner" -gt 40 ] && [ "$text" -ge $((inner / 2)) ]
}

say "deployed panel, fresh prefix, windows platform on Xvfb $DISPLAY"
# The validator double is a Qt program too: it finds the Qt DLLs through PATH (WINEPATH),
# in the deploy folder; the panel loads its own from its folder in any case.
(cd "$build/deploy" && exec env QT_QPA_PLATFORM=windows WINEPATH="$(winpath "$build/deploy")" \
  "$wine" ardelo-validator.exe) \
  >"$state/panel.log" 2>&1 &
panel=$!
pids+=($panel)
within 180 config_answers || { shot e2e-failed; echo "the validator never answered" >&2; exit 1; }
cmp "$served/KestavoWindows" "$documents/ardelo/Kestavo.exe"
grep -q $'\nLog: ' "$documents/ardelo/logs/Kestavo.log"
! grep -q $'\nError updating: ' "$documents/ardelo/logs/Kestavo.log"
# The pill is the only wide shape in its status colour (the power button is an icon).
pill_shows() { shot "$1" && [ "$(box_of "$1" "$2" | cut -dx -f1)" -gt 60 ]; }
within 60 pill_shows e2e-running '#00F808' \
  || { echo "the pill never showed the active status" >&2; exit 1; }
pill_text_whole e2e-running || { echo "the pill's text is not drawn whole" >&2; exit 1; }

# The power button, red while the validator runs, stops it through taskkill.
IFS='x+' read -r w h x y <<<"$(box_of e2e-running '#F44336')"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
within 60 eval '! validator_runs && ! config_answers' \
  || { shot e2e-failed; echo "the power button did not end the validator" >&2; exit 1; }
within 30 pill_shows e2e-stopped '#F44336'
kill "$panel"
wait "$panel" 2>/dev/null || true
"$wineserver" -w
say "end to end passed; screenshots in $artifacts"

say "Windows suites"
sdk=$build/windows-sdk
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$(winpath "$sdk/bin");$(winpath "$runtime");$(winpath /usr/x86_64-w64-mingw32/lib)"
export ARDELO_TEST_SERVED=$(winpath "$served")
# Wine's own services start with the first program and would hold on to that test's
# output pipe, so ctest would wait for them: a program of the script's keeps them running.
sleep infinity | "$wine" cmd /k >/dev/null 2>&1 &
pids+=($!)
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
# Each suite runs as ctest would run it, but with its output in a file instead of a pipe:
# a console host that Wine starts for a suite's child (taskkill, icacls) can outlive the
# suite and hold on to that pipe, and ctest would wait for it until the suite's time-out.
status=0
while IFS= read -r suite; do
  name=${suite%% *}
  if (eval "${suite#* }") </dev/null >"$artifacts/$name.out" 2>&1; then
    echo "windows suite $name: Passed"
  else
    echo "windows suite $name: Failed" && status=1
  fi
done < <(ctest --preset windows --show-only=json-v1 | python3 -c '
import json, shlex, sys
for test in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    command = " ".join(["env"] + [shlex.quote(e) for e in props.get("ENVIRONMENT", [])]
                       + ["timeout", str(int(props.get("TIMEOUT", 300)))]
                       + [shlex.quote(a) for a in test["command"]])
    print(test["name"], "cd", shlex.quote(props["WORKING_DIRECTORY"]), "&&", command)
')
for log in $(find "$build/tests" -name 'test_*.log'); do
  cp "$log" "$artifacts/"
  grep -q '^FAIL!' "$log" && cat "$log"
done
[ "$status" = 0 ] || exit "$status"

"$wineserver" -k
unset WINEPATH WINEPREFIX
scripts/windows/installer-round-trip.sh "$(echo "$build"/installer/ArdeloValidator-*-win64-test.exe)" \
  "$state/test-installer" probe
company=$(sed -n 's/^ARDELO_COMPANY:STRING=//p' "$release/CMakeCache.txt")
homepage=$(sed -n 's/^ARDELO_HOMEPAGE_URL:STRING=//p' "$release/CMakeCache.txt")
scripts/windows/installer-round-trip.sh "$(echo "$release"/ArdeloValidator-*-win64.exe)" \
  "$state/release-installer" window "$root/build/windows-release-signing/ca.pem" "$company" "$homepage"
