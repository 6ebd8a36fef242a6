#!/usr/bin/env bash
# Fetches Debian's zstd source package into build/zstd-source/, once, for the Windows build's
# static libzstd (cmake/windows/zstd.cmake builds it from the orig tarball and keeps the
# result there). The same source as the Linux build's libzstd-dev. Needs deb-src entries for
# the release's archive, made as ../shared/windows-sdk/build.sh makes them; root, for apt.
#
#   scripts/windows/zstd-source.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=$root/build/zstd-source
mkdir -p "$folder"
cd "$folder"
if ls libzstd_*.orig.tar.* >/dev/null 2>&1; then
  exit 0
fi
src_list=/etc/apt/sources.list.d/windows-sdk-src.sources
if [ -z "$(apt-cache showsrc libzstd 2>/dev/null)" ]; then
  sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p' \
    /etc/apt/sources.list.d/debian.sources | awk 'NR<=5' > "$src_list"
  apt-get update -qq
fi
apt-get source --download-only -qq libzstd
ls libzstd_*.orig.tar.* >/dev/null
