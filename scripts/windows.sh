#!/usr/bin/env bash
# Cross-builds the Windows panel with MinGW-w64 (windows preset), installs its deploy folder
# (build/windows/deploy) and runs, under Wine inside the network sandbox:
#   - the deployed ardelo-validator.exe from its folder on Xvfb (windows platform, a fresh
#     Wine prefix): it installs the Windows validator double from the update-service double
#     over HTTPS, starts it and shows "Validador activo"; the power button's stop ends it.
#     Screenshots go to build/windows/artifacts/.
#   - the Windows suites of the windows test preset (offscreen platform), output in files.
#   - the installer CPack makes of the deploy folder (build/windows/installer), in a fresh
#     prefix of its own: installed silently, the panel started from its Start menu
#     shortcut's target until its first frame, uninstalled silently, after which only what
#     the panel made in Documents remains.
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
dev=$root/build/dev
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

if [ "${1:-}" != --inside ]; then
  ./scripts/install-deps.sh
  cmake --preset dev >/dev/null
  cmake --build --preset dev --target update_service_double ardelo_test_pki test_signature
  # minisign cannot run under Wine: the signature table's results are made here, on Linux,
  # and the Windows run of the table takes them from this folder.
  rm -rf "$build/signatures"
  ARDELO_SIGNATURES_RECORD=$build/signatures "$dev/tests/signature/test_signature" >/dev/null
  cmake --preset windows ${ARDELO_WINDOWS_SDK_ARCHIVE:+-DARDELO_WINDOWS_SDK_ARCHIVE="$ARDELO_WINDOWS_SDK_ARCHIVE"} >/dev/null
  cmake --build --preset windows
  rm -rf "$build/deploy"
  cmake --install "$build" --prefix "$build/deploy" >/dev/null

  # Every DLL that the deploy folder's programs and plugins import is either beside them
  # or one of the system's (Wine's builtins stand in for Windows' own).
  system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  missing=0
  while IFS= read -r -d '' binary; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}'); do
      lower=${dll,,}
      case $lower in api-ms-win-* | ext-ms-win-*) continue ;; esac
      if [ -z "$(find "$build/deploy" -maxdepth 1 -iname "$dll")" ] && [ ! -e "$system/$lower" ]; then
        echo "deploy folder: $(basename "$binary") needs $dll, which is not there" >&2
        missing=1
      fi
    done
  done < <(find "$build/deploy" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ "$missing" = 0 ]
  rm -rf "$build/installer"
  cpack --config "$build/CPackConfig.cmake" -B "$build/installer" >"$build/cpack.log" 2>&1 \
    || { cat "$build/cpack.log" >&2; exit 1; }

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
say() { echo "== windows: $*"; }
# The Windows path under which Wine shows a path of this machine (drive Z: is its root).
winpath() { echo "Z:${1//\//\\}"; }

# A fresh prefix of the sandbox's own in $1. Its user folders are plain folders inside it,
# not links into this machine's home, so Documents is the prefix's user folder.
fresh_prefix() {
  export WINEPREFIX=$1
  say "making a Wine prefix"
  "$wine" wineboot -i >"$state/wineboot-$(basename "$1").log" 2>&1
  "$wineserver" -w
  users=$WINEPREFIX/drive_c/users/$(id -un)
  for link in "$users"/*; do
    if [ -L "$link" ]; then rm "$link" && mkdir "$link"; fi
  done
  documents=$users/Documents
}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The prefixes' zone from their first start on: the date-time rows are Madrid's wall-clock
# times, and a zone set later does not reach what Wine has already set up.
export TZ=Europe/Madrid
export HOME=$state/home
mkdir -p "$HOME"
fresh_prefix "$state/prefix"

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
export ARDELO_SIGNATURES=$(winpath "$build/signatures")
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

installer=$(echo "$build"/installer/ArdeloValidator-*-win64.exe)
say "installer $(basename "$installer"), fresh prefix"
"$wineserver" -k
unset WINEPATH
fresh_prefix "$state/installer-prefix"
drive=$WINEPREFIX/drive_c
# What a prefix holds anyway, against which the uninstalled one is compared: files outside
# the temporary folders (where the uninstaller runs from a copy of itself, which Windows
# removes at the next start), and the registry keys that name the panel.
prefix_files() {
  (cd "$drive" && find . \( -path './users/*/Temp' -o -path '*/AppData/Local/Temp' \) -prune \
    -o -print | sort)
}
registry_keys() { grep -ho '^\[[^]]*\]' "$WINEPREFIX"/*.reg | sort; }
prefix_files >"$state/files-before"
registry_keys >"$state/keys-before"
"$wine" "$(winpath "$installer")" /S
"$wineserver" -w
folder="$drive/Program Files/Ardelo Validator"
[ -f "$folder/ardelo-validator.exe" ] && [ -f "$folder/Uninstall.exe" ] \
  || { echo "the installer put no panel and uninstaller in $folder" >&2; exit 1; }
shortcut=$(find "$drive" -path '*/Start Menu/Programs/Ardelo Validator/Ardelo Validator.lnk')
[ -n "$shortcut" ] || { echo "the installer made no Start menu shortcut" >&2; exit 1; }
# The installed programs list the panel by its uninstall key.
uninstall_key='Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ardelo Validator'
grep -A20 -F "[$uninstall_key]" "$WINEPREFIX/system.reg" >"$state/uninstall-key"
grep -q '^"DisplayName"="Ardelo Validator' "$state/uninstall-key" \
  && grep -q '^"UninstallString"=".*Uninstall.exe' "$state/uninstall-key" \
  || { echo "the installed programs hold no entry for the panel" >&2; exit 1; }

# The shortcut's target, as its link info holds it (C:\...\ardelo-validator.exe), run from
# elsewhere on the platform the installer brings, on Xvfb.
target=$(strings "$shortcut" | grep -i -m1 '^C:\\.*ardelo-validator\.exe$' || true)
[ -n "$target" ] || { echo "the shortcut points at no ardelo-validator.exe" >&2; exit 1; }
echo "shortcut target: $target"
(cd "$state" && exec env QT_QPA_PLATFORM=windows ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1 \
  "$wine" "$target") >"$state/installed-panel.out" 2>"$state/installed-panel.err" &
panel=$!
pids+=($panel)
first_frame() { grep -q '^first-frame-ns [0-9]*' "$state/installed-panel.out"; }
within 120 eval 'first_frame || ! kill -0 $panel 2>/dev/null'
first_frame || { cat "$state/installed-panel.err" >&2; echo "the installed panel painted no first frame" >&2; exit 1; }
wait "$panel" 2>/dev/null || true
"$wineserver" -w

"$wine" "$(winpath "$folder/Uninstall.exe")" /S
# The uninstaller runs on from a copy of itself in the temporary folder.
"$wineserver" -w
prefix_files | grep -v "^\./users/$(id -un)/Documents/ardelo" >"$state/files-after" || true
registry_keys >"$state/keys-after"
left=$(comm -13 "$state/files-before" "$state/files-after"; comm -13 "$state/keys-before" "$state/keys-after" | grep -i 'ardelo' || true)
if [ -n "$left" ]; then
  echo "the uninstaller left behind:" >&2
  echo "$left" >&2
  exit 1
fi
say "installer installed, started and uninstalled"
