#!/usr/bin/env bash
# Step 4 of scripts/windows.sh: the Windows suites of the windows test preset under Wine
# (windows platform on Xvfb), against the update-service double served here and those that
# scripts/windows/host-programs.py starts for them; their output and
# logs go to build/windows/artifacts/. Needs step 1's builds and step 2's prefix (step 3
# before it leaves its validator in the prefix's Documents, as the whole run does); runs
# inside the sandbox, entering it itself.
#
#   scripts/windows/4-suites.sh [NAME-REGEX]    (only the suites whose name it matches)
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
enter_run_prefix "$@"
serve_updates "$state/update-service-suites.log"
start_display "$state/xvfb-suites.log"

say "Windows suites"
sdk=$build/windows-sdk
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(winpath "$sdk/bin");$(winpath "$runtime");$(winpath /usr/x86_64-w64-mingw32/lib)"
ARDELO_TEST_SERVED=$(winpath "$served")
# The Linux programs that the suites need, run on this side at their request.
ARDELO_TEST_HOST_PROGRAMS=18444
"$root/scripts/windows/host-programs.py" "$ARDELO_TEST_HOST_PROGRAMS" \
  "$dev/tests/doubles/update_service/update_service_double" minisign openssl chown ln \
  >"$state/host-programs.log" 2>&1 &
pids+=($!)
within 10 listens "$ARDELO_TEST_HOST_PROGRAMS" || { cat "$state/host-programs.log" >&2; exit 1; }
export WINEPATH ARDELO_TEST_SERVED ARDELO_TEST_HOST_PROGRAMS
# The suites' logs of this run, not those an earlier build left.
started=$state/suites-started
touch "$started"
status=0
"$root/scripts/windows/run-suites.py" "$artifacts" "$@" || status=$?
while IFS= read -r -d '' log; do
  cp "$log" "$artifacts/"
  if grep -q '^FAIL!' "$log"; then cat "$log"; fi
done < <(find "$build/tests" -name 'test_*.log' -newer "$started" -print0)
exit "$status"
