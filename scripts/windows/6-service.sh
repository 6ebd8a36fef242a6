#!/usr/bin/env bash
# Step 6 of scripts/windows.sh: the validator as the machine's service under Wine, in a copy
# of step 2's prefix (an automatic service left in that one would start with every later
# prefix made from it). The program installs the service (--install-service); the service
# control manager starts, queries and stops it; the failure actions are asked for; the
# service's own supervision restarts a validator killed under it; the door after a reboot:
# with the prefix's Wine server ended and the prefix started again (wineboot), the service
# starts by itself and the validator double answers /config with no panel and no one
# logged in, the time from the restart to that answer printed; the program removes the
# service; before all that the same with `sc create`, `sc start`, `sc stop` and `sc delete`;
# after it the test installer's /SERVICE round trip in a fresh prefix. Needs step 1's builds
# (the deploy folder, the test installer) and step 2's prefix; runs inside the sandbox,
# entering it itself.
#
#   scripts/windows/6-service.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
in_sandbox "$@"
wine_env
trap cleanup EXIT
mkdir -p "$artifacts"
here=$state/service
rm -rf "$here"
mkdir -p "$here"
[ -d "$state/prefix/drive_c" ] || { echo "no Wine prefix in $state/prefix: run 2-prefix.sh" >&2; exit 1; }
cp -a "$state/prefix" "$here/prefix"
use_prefix "$here/prefix"
serve_updates "$here/update-service.log"
program=$build/deploy/ardelo-validator.exe
name=ArdeloValidator

# The validator double is a Qt program that finds Qt's DLLs through PATH; a service's
# environment is the machine's, as the registry holds it.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
  /t REG_EXPAND_SZ /d "%SystemRoot%\system32;%SystemRoot%;$(winpath "$build/deploy")" /f >/dev/null
"$wineserver" -w

# Through a file, not a pipe: a service that the call starts inherits its output handles,
# and a reader of a pipe would wait for that service's end.
sc() {
  local status=0
  "$wine" sc "$@" >"$here/sc.out" 2>&1 || status=$?
  tr -d '\r' <"$here/sc.out"
  return "$status"
}
service_state() { sc query "$name" | sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
state_is() { [ "$(service_state)" = "$1" ]; }
config_answers() {
  [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 http://127.0.0.1:5001/config)" = 200 ]
}
config_silent() { ! config_answers; }
# The Linux processes of the prefix's Windows programs whose command line has $1; the
# sandbox's own process namespace holds no others.
pids_of() { pgrep -f -- "$1" || true; }
# Wine ends a prefix's services once none of its other programs runs, where Windows keeps
# them as long as the machine is up: a program waiting on input that never comes stands
# for the machine being up, from the prefix's start to its end.
keep_prefix_up() {
  local fifo=$here/keeper.$((++keepers))
  mkfifo "$fifo"
  exec {keeper}<>"$fifo"
  "$wine" find x <&"$keeper" >/dev/null 2>&1 &
  pids+=($!)
}
keepers=0
fail() {
  echo "$*" >&2
  sc query "$name" >&2 || true
  exit 1
}

say "service made with sc create"
sc create "$name" binpath= "\"$(winpath "$program")\" --service" start= demand \
  obj= 'NT AUTHORITY\LocalService' DisplayName= 'Ardelo Validator' | tee "$here/create"
state_is STOPPED || fail "sc create made no stopped service"
keep_prefix_up
sc start "$name" >"$here/start" || { cat "$here/start" >&2; fail "sc start failed"; }
within 30 state_is RUNNING || fail "the sc-made service did not reach RUNNING"
within 120 config_answers || fail "the sc-made service's validator does not answer"
sc stop "$name" >"$here/stop"
within 30 state_is STOPPED || fail "the sc-made service did not stop"
config_answers || fail "stopping the service ended the validator"
[ -z "$(pids_of 'ardelo-validator.exe --service')" ] || fail "the stopped service's process runs on"
sc delete "$name" | tee "$here/delete"
sc query "$name" >"$here/query-deleted" || true
grep -q 'STATE' "$here/query-deleted" && fail "the deleted service is still known"
"$wineserver" -k
"$wineserver" -w
within 30 config_silent || fail "the validator outlived its prefix"

say "service installed by the program"
"$wine" "$(winpath "$program")" --install-service
sc query "$name" | tee "$here/query-installed"
state_is STOPPED || fail "the installed service is not stopped"
# The registration as the manager keeps it: automatic, LocalService, the quoted program.
key="[System\\\\CurrentControlSet\\\\Services\\\\$name]"
"$wineserver" -w
grep -A12 -F "$key" "$WINEPREFIX/system.reg" >"$here/registration"
grep -q '^"Start"=dword:00000002' "$here/registration" || fail "the service does not start with the machine"
grep -q '^"ObjectName"="NT AUTHORITY\\\\LocalService"' "$here/registration" \
  || fail "the service does not run as LocalService"
if ! { grep -qF '"ImagePath"="\"Z:' "$here/registration" \
  && grep -qF 'ardelo-validator.exe\" --service"' "$here/registration"; }; then
  fail "the service's command is not the quoted program with --service"
fi
[ -d "$WINEPREFIX/drive_c/ProgramData/Ardelo/Validator" ] || fail "the install made no data folder"

say "the failure actions"
# Windows: "RESET_PERIOD (in seconds) : 86400" and "RESTART -- Delay = 5000 milliseconds"
# and so on. Wine's sc has no qfailure and its service manager keeps no failure actions.
if sc qfailure "$name" | tee "$here/qfailure" | grep -q 'RESET_PERIOD'; then
  for expected in 'RESET_PERIOD.*: 86400' 'RESTART -- Delay = 5000' \
    'RESTART -- Delay = 10000' 'RESTART -- Delay = 30000'; do
    grep -q "$expected" "$here/qfailure" || fail "the failure actions are not 5 s, 10 s, 30 s, a day"
  done
else
  echo "failure actions: this system's sc cannot read them back (Wine: no qfailure, none kept)"
fi

say "started with the prefix, as with the machine"
keep_prefix_up
within 30 state_is RUNNING || fail "the service did not start with the prefix"
within 180 config_answers || fail "the service's validator never answered /config"
[ -n "$(pids_of 'ardelo-validator.exe --service')" ] || fail "no service process"
echo "service running, validator answering"

say "the service's own restart of a killed validator"
validator=$(pids_of 'Kestavo.exe')
[ -n "$validator" ] || fail "no validator process"
killed=$(date +%s%N)
# shellcheck disable=SC2086 # one id a line
kill -KILL $validator
within 30 config_silent || fail "the killed validator still answers"
within 120 config_answers || fail "the service did not start the killed validator again"
echo "validator killed and started again by the service in $((($(date +%s%N) - killed) / 1000000)) ms"

say "the door after a reboot"
"$wineserver" -k
"$wineserver" -w
within 30 config_silent || fail "the validator outlived its prefix"
rebooted=$(date +%s%N)
keep_prefix_up
"$wine" wineboot >"$here/wineboot.log" 2>&1
within 180 config_answers || fail "after the restart the validator never answered /config"
door_ms=$((($(date +%s%N) - rebooted) / 1000000))
state_is RUNNING || fail "the validator answers but the service is not running"
# No panel, no one logged in: the only ardelo-validator.exe is the service's.
panels=$(pgrep -af 'ardelo-validator\.exe' | grep -v -- '--service' || true)
[ -z "$panels" ] || fail "a panel runs: $panels"
echo "door after a reboot: /config answered ${door_ms} ms after wineboot began" | tee "$here/door"

say "removed by the program"
"$wine" "$(winpath "$program")" --remove-service
sc query "$name" >"$here/query-removed" || true
grep -q 'STATE' "$here/query-removed" && fail "the removed service is still known"
[ -d "$WINEPREFIX/drive_c/ProgramData/Ardelo/Validator" ] || fail "the removal took the data folder"
config_answers || fail "removing the service ended the validator"

# The data folder goes only once the validator no longer runs from it.
validator=$(pids_of 'Kestavo.exe')
# shellcheck disable=SC2086 # one id a line
[ -z "$validator" ] || kill -KILL $validator
within 30 config_silent || fail "the validator still answers"
"$wine" "$(winpath "$program")" --remove-service --with-data
[ -d "$WINEPREFIX/drive_c/ProgramData/Ardelo/Validator" ] && fail "--with-data left the data folder"
"$wineserver" -k
"$wineserver" -w

# The installer's option, in a fresh prefix: /SERVICE in a silent install registers the
# installed program as the service and starts it; the silent uninstall stops and removes it
# and leaves the data folder, unless given /REMOVEDATA.
installer=$(echo "$build"/installer/ArdeloValidator-*-win64-test.exe)
fresh_prefix "$here/installer-prefix" "$here/installer-wineboot.log"
data=$WINEPREFIX/drive_c/ProgramData/Ardelo/Validator
installed='"C:\Program Files\Ardelo Validator\ardelo-validator.exe" --service'
uninstaller=$(winpath "$WINEPREFIX/drive_c/Program Files/Ardelo Validator/Uninstall.exe")
registered() {
  "$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" /v ImagePath \
    >"$here/reg.out" 2>/dev/null || true
  tr -d '\r' <"$here/reg.out" | grep 'ImagePath' || true
}
for removal in "" /REMOVEDATA; do
  say "installer /S /SERVICE, uninstaller /S $removal"
  "$wine" "$(winpath "$installer")" /S /SERVICE || fail "the installer failed"
  "$wineserver" -w
  registered >"$here/installer-registration"
  grep -qF "REG_EXPAND_SZ    $installed" "$here/installer-registration" \
    || grep -qF "REG_SZ    $installed" "$here/installer-registration" \
    || { cat "$here/installer-registration" >&2; fail "the installer registered no service for $installed"; }
  [ -d "$data" ] || fail "the installer made no data folder"
  if [ -z "$removal" ]; then
    # An upgrade, without /SERVICE: the older uninstaller that it runs in place keeps the
    # registration, and the newer installer takes the service up again.
    say "upgrade with /S alone keeps the service"
    "$wine" "$(winpath "$installer")" /S || fail "the upgrade failed"
    "$wineserver" -w
    registered >"$here/installer-registration"
    grep -qF "$installed" "$here/installer-registration" || fail "the upgrade dropped the service"
  fi
  # shellcheck disable=SC2086 # no argument when empty
  "$wine" "$uninstaller" /S $removal
  "$wineserver" -w
  [ -z "$(registered)" ] || fail "the uninstaller left the service"
  if [ -z "$removal" ]; then
    [ -d "$data" ] || fail "the uninstaller took the data folder unasked"
  else
    [ ! -e "$data" ] || fail "the uninstaller left the data folder with $removal"
  fi
done
say "service installed, started, supervised, restarted with the prefix, removed; $(cat "$here/door")"
