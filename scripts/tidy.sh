#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the panel's own sources (src/), from
# the dev build's compile commands; any finding fails. Configure the dev preset first.
#   scripts/tidy.sh [SOURCE...]    (all of src/ when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/dev
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json; run: cmake --preset dev" >&2
  exit 1
fi

# The sources this platform compiles (the Windows unit is not in the dev build) and the
# headers beside them, as regular expressions over absolute paths.
root=$(pwd)
sources=()
headers=()
while IFS= read -r file; do
  case "$file" in
    *.cpp) grep -qF "\"$root/$file\"" "$build/compile_commands.json" && sources+=("$root/$file") ;;
    *.h) headers+=("$root/$file") ;;
  esac
done < <(git ls-files 'src/*.cpp' 'src/*.h')

if [ $# -gt 0 ]; then
  sources=()
  for file in "$@"; do sources+=("$root/$file"); done
fi

regex() {
  printf '^(%s)$' "$(printf '%s\n' "$@" | sed 's/[.+]/\\&/g' | paste -sd'|')"
}

# The build compiles with GCC and clang-tidy reads its commands as clang would: a warning
# flag only GCC knows must not stop it. Only the findings are shown, not each file's
# command line and count of suppressed warnings.
run-clang-tidy-16 -quiet -j 2 -p "$build" -clang-tidy-binary clang-tidy-16 \
  -extra-arg=-Wno-unknown-warning-option \
  -header-filter="$(regex "${headers[@]}")" "$(regex "${sources[@]}")" 2>&1 |
  sed -E '/^clang-tidy-16 |^[0-9]+ warnings? generated\.$/d'
