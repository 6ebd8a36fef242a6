#!/usr/bin/env bash
# Every DLL that a deploy folder's programs and plugins import is either beside them or one
# of the system's (Wine's builtins stand in for Windows' own).
#
#   check-deploy-imports.sh DEPLOY_DIR
set -euo pipefail
deploy=$1
system=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
missing=0
while IFS= read -r -d '' binary; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$binary" | awk '/DLL Name:/ {print $3}'); do
    lower=${dll,,}
    case $lower in api-ms-win-* | ext-ms-win-*) continue ;; esac
    if [ -z "$(find "$deploy" -maxdepth 1 -iname "$dll")" ] && [ ! -e "$system/$lower" ]; then
      echo "deploy folder: $(basename "$binary") needs $dll, which is not there" >&2
      missing=1
    fi
  done
done < <(find "$deploy" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$missing" = 0 ]
