#!/usr/bin/env bash
# Step 4 of scripts/windows.sh: the Windows suites of the windows test preset under Wine
# (offscreen platform), against the update-service double served here; their output and
# logs go to build/windows/artifacts/. Needs step 1's builds and step 2's prefix (step 3
# before it leaves its validator in the prefix's Documents, as the whole run does); runs
# inside the sandbox, entering it itself.
#
#   scripts/windows/4-suites.sh
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
enter_run_prefix
serve_updates "$state/update-service-suites.log"
start_display "$state/xvfb-suites.log"

say "Windows suites"
sdk=$build/windows-sdk
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(winpath "$sdk/bin");$(winpath "$runtime");$(winpath /usr/x86_64-w64-mingw32/lib)"
ARDELO_TEST_SERVED=$(winpath "$served")
export WINEPATH ARDELO_TEST_SERVED
# Wine's own services start with the first program and would hold on to that test's
# output pipe, so ctest would wait for them: a program of the script's keeps them running.
sleep infinity | "$wine" cmd /k >/dev/null 2>&1 &
pids+=($!)
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
status=0
"$root/scripts/windows/run-suites.py" "$artifacts" || status=$?
while IFS= read -r -d '' log; do
  cp "$log" "$artifacts/"
  if grep -q '^FAIL!' "$log"; then cat "$log"; fi
done < <(find "$build/tests" -name 'test_*.log' -print0)
exit "$status"
