#!/usr/bin/env bash
# Step 3 of scripts/windows.sh: the panel end to end. The deployed ardelo-validator.exe,
# started from its folder on Xvfb (windows platform), installs the Windows validator double
# from the update-service double over HTTPS, starts it and shows "Validador activo" whole;
# the power button's stop ends it. Screenshots go to build/windows/artifacts/. Starts from
# no data folder in the prefix's Documents, as on a first install. Needs step 1's builds
# and step 2's prefix; runs inside the sandbox, entering it itself.
#
#   scripts/windows/3-panel.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
enter_run_prefix
rm -f "$artifacts"/e2e-*.png
# As in a fresh prefix: no data folder, and no single-instance lock of a panel that an
# earlier run of this step ended, which Wine, reusing process ids, can take for a live one.
rm -rf "$documents/ardelo"
rm -f "$WINEPREFIX/drive_c/users/$(id -un)/Temp/"ardelo-validator-*.lock
serve_updates "$state/update-service-panel.log"
start_display "$state/xvfb-panel.log"

config_answers() { curl -fs -o /dev/null --max-time 5 http://localhost:5001/config; }
validator_runs() { pgrep -x Kestavo.exe >/dev/null; }
validator_ended() { ! validator_runs && ! config_answers; }
shot() { import -window root "$artifacts/$1.png"; }
# The bounding box WxH+X+Y of the screen's pixels of exactly colour $2 in screenshot $1.
box_of() {
  convert "$artifacts/$1.png" -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%@' info: 2>/dev/null
}
# The pill is the only wide shape in its status colour (the power button is an icon).
pill_shows() { shot "$1" && [ "$(box_of "$1" "$2" | cut -dx -f1)" -gt 60 ]; }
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

say "deployed panel, windows platform on Xvfb $DISPLAY"
# The validator double is a Qt program too: it finds the Qt DLLs through PATH (WINEPATH),
# in the deploy folder; the panel loads its own from its folder in any case.
(cd "$build/deploy" && exec env QT_QPA_PLATFORM=windows WINEPATH="$(winpath "$build/deploy")" \
  "$wine" ardelo-validator.exe) \
  >"$state/panel.log" 2>&1 &
panel=$!
pids+=("$panel")
within 180 config_answers || { shot e2e-failed; echo "the validator never answered" >&2; exit 1; }
cmp "$served/KestavoWindows" "$documents/ardelo/Kestavo.exe"
# Each record starts a line: the validator's output is there, and no failed update.
log=$documents/ardelo/logs/Kestavo.log
grep -q '^Log: ' "$log" || { echo "the log holds none of the validator's output" >&2; exit 1; }
if grep '^Error updating: ' "$log" >&2; then
  echo "the install logged an update error" >&2
  exit 1
fi
within 60 pill_shows e2e-running '#00F808' \
  || { echo "the pill never showed the active status" >&2; exit 1; }
pill_text_whole e2e-running || { echo "the pill's text is not drawn whole" >&2; exit 1; }

# The power button, red while the validator runs, stops it through taskkill.
IFS='x+' read -r w h x y <<<"$(box_of e2e-running '#F44336')"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
within 60 validator_ended \
  || { shot e2e-failed; echo "the power button did not end the validator" >&2; exit 1; }
within 30 pill_shows e2e-stopped '#F44336'
kill "$panel"
wait "$panel" 2>/dev/null || true
"$wineserver" -w
say "end to end passed; screenshots in $artifacts"
