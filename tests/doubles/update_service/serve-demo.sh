#!/usr/bin/env bash
# Publishes an executable on the update-service double at the dev preset's fixed address,
# https://localhost:18443, signed with the test key, and serves it until interrupted.
#
#   serve-demo.sh BUILD_DIR EXECUTABLE [DATE_TEXT]
#
# Run it inside the sandbox (scripts/sandbox.sh BUILD_DIR/tests/pki/ca.pem ...) so that the
# panel trusts the test certificate. Faults can be switched on while it runs by writing
# rules into FOLDER/faults.txt (see main.cpp); the folder is printed at the start.
set -euo pipefail
build=$(readlink -f "$1")
executable=$(readlink -f "$2")
double=$build/tests/doubles/update_service/update_service_double
folder=$(mktemp -d /tmp/update-service.XXXXXX)
trap 'rm -rf "$folder"' EXIT
if [ $# -ge 3 ]; then
  "$double" --prepare --folder "$folder" --executable "$executable" --date "$3"
else
  "$double" --prepare --folder "$folder" --executable "$executable"
fi
echo "serving $folder on https://localhost:18443" >&2
"$double" --folder "$folder" --port 18443
