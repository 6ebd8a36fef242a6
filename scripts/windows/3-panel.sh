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
# The panel's window as the window system places it, WxH+X+Y: the screen holds more than the
# panel (under Wine, its tray strip with a green status dot), so every look at a screenshot
# stays inside this box.
window_box() {
  local id
  id=$(xdotool search --onlyvisible --name '^Ardelo Validator$' 2>/dev/null | head -1)
  [ -n "$id" ] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width/ {w = $NF} /^ *Height/ {h = $NF} END {printf "%sx%s+%s+%s\n", w, h, x, y}'
}
# Screenshot $1 of the panel's window alone, cropped from the screen; where it was taken
# from is kept beside it for the clicks.
shot() {
  local box
  box=$(window_box) || { echo "the panel's window is not on the screen" >&2; return 1; }
  import -window root -crop "$box" +repage "$artifacts/$1.png"
  echo "$box" >"$artifacts/$1.box"
}
# The bounding box WxH+X+Y of the pixels of exactly colour $2 in screenshot $1 (a file
# path), in the picture's own coordinates.
box_of() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%@' info: 2>/dev/null
}
# The pill is the only wide shape in its status colour (the power button is an icon).
pill_in() { [ "$(box_of "$1" "$2" | cut -dx -f1)" -gt 60 ]; }
pill_shows() { shot "$1" && pill_in "$artifacts/$1.png" "$2"; }
# Whether the pill in picture $1 holds the whole of "Validador activo" and not only its
# capitals: its dark text spans most of the green pill's width (a lone "V" spans a tenth
# of it).
pill_text_whole() {
  local box w h x y inner text
  box=$(box_of "$1" '#00F808')
  IFS='x+' read -r w h x y <<<"$box"
  [ -n "$h" ] || { echo "no green pill"; return 1; }
  inner=$((w - h))
  [ "$inner" -gt 40 ] || { echo "pill ${w}x$h at $x,$y: too narrow"; return 1; }
  text=$(convert "$1" -crop "${inner}x$((h - 4))+$((x + h / 2))+$((y + 2))" +repage \
    -colorspace Gray -threshold 50% -negate -trim -format '%w' info: 2>/dev/null)
  echo "pill ${w}x$h at $x,$y; text $text px wide"
  [ "$text" -ge $((inner / 2)) ]
}

# Each check must be able to fail: tried first on drawn pictures of a panel, a 400x300
# window on a grey screen, whose green pill holds the text, a lone "V", or none; the screen
# with a green dot beside a window without a pill shows none.
fake=$state/fake-window.png
fake_window() {
  convert -size 400x300 xc:white -fill '#00F808' -draw 'roundrectangle 40,100 360,140 20,20' \
    ${1:+-fill black -font DejaVu-Sans -pointsize 22 -annotate +95+128 "$1"} "$fake"
}
fake_window 'Validador activo'
pill_text_whole "$fake" >/dev/null || { echo "the text check fails on a whole text" >&2; exit 1; }
for text in V ''; do
  fake_window "$text"
  if pill_text_whole "$fake" >/dev/null; then
    echo "the text check passes on a pill with text '$text'" >&2
    exit 1
  fi
done
convert -size 900x600 xc:grey -fill '#00F808' -draw 'circle 15,34 20,34' \
  -fill white -draw 'rectangle 200,100 599,399' "$fake"
convert "$fake" -crop 400x300+200+100 +repage "$fake.window.png"
if pill_in "$fake.window.png" '#00F808' || pill_text_whole "$fake.window.png" >/dev/null; then
  echo "the checks find a pill in a window without one" >&2
  exit 1
fi

say "deployed panel, windows platform on Xvfb $DISPLAY"
# The validator double is a Qt program too: it finds the Qt DLLs through PATH (WINEPATH),
# in the deploy folder; the panel loads its own from its folder in any case.
(cd "$build/deploy" && exec env QT_QPA_PLATFORM=windows WINEPATH="$(winpath "$build/deploy")" \
  "$wine" ardelo-validator.exe) \
  >"$state/panel.log" 2>&1 &
panel=$!
pids+=("$panel")
within 180 config_answers || { import -window root "$artifacts/e2e-failed.png"; echo "the validator never answered" >&2; exit 1; }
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
pill_text_whole "$artifacts/e2e-running.png" || { echo "the pill's text is not drawn whole" >&2; exit 1; }

# The power button, red while the validator runs, stops it through taskkill.
IFS='x+' read -r w h x y <<<"$(box_of "$artifacts/e2e-running.png" '#F44336')"
IFS='x+' read -r _ _ left top <"$artifacts/e2e-running.box"
xdotool mousemove $((left + x + w / 2)) $((top + y + h / 2)) click 1
within 60 validator_ended \
  || { import -window root "$artifacts/e2e-failed.png"; echo "the power button did not end the validator" >&2; exit 1; }
within 30 pill_shows e2e-stopped '#F44336'
kill "$panel"
wait "$panel" 2>/dev/null || true
"$wineserver" -w
say "end to end passed; screenshots in $artifacts"
