#!/usr/bin/env bash
# The Windows run: cross-builds the Windows panel with MinGW-w64 and runs it under Wine
# inside the network sandbox, in six steps that can also be run one at a time, in this
# order (each says at its top what it needs from the steps before it):
#   1-build.sh       the windows preset's build, its deploy folder checked, the test installer
#   2-prefix.sh      a fresh Wine prefix with the test CA in its Root store
#   3-panel.sh       the deployed panel end to end on Xvfb, screenshots in build/windows/artifacts/
#   4-suites.sh      the Windows suites, their output in build/windows/artifacts/
#   5-installers.sh  the signed release installer built and searched for test material, and
#                    both installers' round trips
#   6-service.sh     the validator as the machine's service: sc, the program's install and
#                    removal, the door after a reboot, the installer's /SERVICE round trip
# Their shared helpers are in scripts/windows/lib.sh.
#
#   scripts/windows.sh
#   ARDELO_WINDOWS_SDK_ARCHIVE=/path/qt-mingw-sdk.tar.xz scripts/windows.sh
set -euo pipefail
steps=$(dirname "$0")/windows
"$steps/1-build.sh"
"$steps/2-prefix.sh"
"$steps/3-panel.sh"
"$steps/4-suites.sh"
"$steps/5-installers.sh"
"$steps/6-service.sh"
