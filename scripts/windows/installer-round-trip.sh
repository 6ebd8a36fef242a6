#!/usr/bin/env bash
# An installer's round trip under Wine, in a fresh prefix of its own under STATE: installed
# silently (/S), which also adds the log-on start and registers the events' source; the
# panel started from its Start menu shortcut's target until its first frame; uninstalled
# silently, after which only what the panel made in Documents remains. Run inside the sandbox with DISPLAY on Xvfb.
#
# How the first frame is known: "probe", the test build's first-frame probe, which prints
# it and quits; "window", for a build without it, the panel's window mapped on the display
# with the screen drawn in it (many colours, not one blank one).
# With SIGNING_CA, the installer, the installed panel and the uninstaller it wrote carry
# signatures that verify against that CA (scripts/windows/verify-signatures.sh).
#
#   installer-round-trip.sh INSTALLER STATE probe|window [SIGNING_CA COMPANY URL]
set -euo pipefail
here=$(dirname "$0")
. "$here/lib.sh"
installer=$1 state=$2 first_frame_by=$3
signing_ca=${4:-} company=${5:-} url=${6:-}
[ -f "$installer" ] || { echo "installer-round-trip.sh: no installer $installer" >&2; exit 1; }
mkdir -p "$state"
panel=
cleanup() {
  [ -z "$panel" ] || kill "$panel" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

say "installer $(basename "$installer"), fresh prefix"
fresh_prefix "$state/prefix" "$state/wineboot.log"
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

# The log-on start, as the panel's own autostart switch writes it too: the user's Run value
# "Ardelo Validator", the installed program's quoted path.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { "$wine" reg query "$run_key" /v "Ardelo Validator" 2>/dev/null | tr -d '\r'; }
expected_run='"C:\Program Files\Ardelo Validator\ardelo-validator.exe"'
run_value >"$state/run-value" || true
grep -qF "REG_SZ    $expected_run" "$state/run-value" \
  || { cat "$state/run-value" >&2; echo "the silent install added no log-on start $expected_run" >&2; exit 1; }
"$wineserver" -w
echo "log-on start: $expected_run"
# The machine's service is the /SERVICE option's, off by default.
if "$wine" reg query 'HKLM\System\CurrentControlSet\Services\ArdeloValidator' >/dev/null 2>&1; then
  echo "a silent install without /SERVICE registered the service" >&2
  exit 1
fi

# The events' source in the Application log, its texts in the installed panel's message
# table, as Event Viewer looks them up.
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ardelo Validator'
event_source() { "$wine" reg query "$event_key" 2>/dev/null | tr -d '\r'; }
event_source >"$state/event-source" || true
if ! grep -qF 'EventMessageFile    REG_EXPAND_SZ    C:\Program Files\Ardelo Validator\ardelo-validator.exe' \
    "$state/event-source" || ! grep -qE 'TypesSupported    REG_DWORD    0x0*7$' "$state/event-source"; then
  cat "$state/event-source" >&2
  echo "the installer registered no event source" >&2
  exit 1
fi
"$wineserver" -w
echo "event source: $event_key"

if [ -n "$signing_ca" ]; then
  "$here/verify-signatures.sh" "$signing_ca" "$company" "$url" \
    "$installer" "$folder/ardelo-validator.exe" "$folder/Uninstall.exe"
fi

# The shortcut's target, as its link info holds it (C:\...\ardelo-validator.exe), run from
# elsewhere on the platform the installer brings, on Xvfb.
target=$(strings "$shortcut" | grep -i -m1 '^C:\\.*ardelo-validator\.exe$' || true)
[ -n "$target" ] || { echo "the shortcut points at no ardelo-validator.exe" >&2; exit 1; }
echo "shortcut target: $target"
(cd "$state" && exec env QT_QPA_PLATFORM=windows ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1 \
  "$wine" "$target") >"$state/installed-panel.out" 2>"$state/installed-panel.err" &
panel=$!
probe_reported() { grep -q '^first-frame-ns [0-9]*' "$state/installed-panel.out"; }
# The panel's window, mapped, showing the screen: a blank or half-drawn window has a
# handful of colours, the screen's logo, icons and text hundreds.
window_drawn() {
  local id
  id=$(xdotool search --onlyvisible --name '^Ardelo Validator$' 2>/dev/null | head -1) || return 1
  [ -n "$id" ] || return 1
  import -window "$id" "$state/installed-panel.png" 2>/dev/null || return 1
  [ "$(convert "$state/installed-panel.png" -format '%k' info: 2>/dev/null || echo 0)" -ge 64 ]
}
panel_gone() { ! kill -0 "$panel" 2>/dev/null; }
probe_done() { probe_reported || panel_gone; }
window_done() { window_drawn || panel_gone; }
case $first_frame_by in
  probe)
    within 120 probe_done || true
    probe_reported || { cat "$state/installed-panel.err" >&2; echo "the installed panel painted no first frame" >&2; exit 1; }
    wait "$panel" 2>/dev/null || true
    ;;
  window)
    within 120 window_done || true
    window_drawn || { cat "$state/installed-panel.err" >&2; echo "the installed panel showed no window" >&2; exit 1; }
    echo "first frame: the window shows $(convert "$state/installed-panel.png" -format '%wx%h, %k colours' info:)"
    # Nothing asks a release panel to quit by itself: ending the prefix's programs ends it,
    # an end that is expected, so the shell is not to report it.
    disown "$panel"
    "$wineserver" -k
    within 30 panel_gone || { echo "the installed panel did not end" >&2; exit 1; }
    ;;
  *) echo "installer-round-trip.sh: probe or window, not $first_frame_by" >&2; exit 2 ;;
esac
panel=
"$wineserver" -w

"$wine" "$(winpath "$folder/Uninstall.exe")" /S
# The uninstaller runs on from a copy of itself in the temporary folder.
"$wineserver" -w
if run_value | grep -q 'Ardelo Validator'; then
  echo "the uninstaller left the log-on start" >&2
  exit 1
fi
if event_source | grep -q 'EventMessageFile'; then
  echo "the uninstaller left the event source" >&2
  exit 1
fi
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
