#!/usr/bin/env bash
# Installs the Debian 12 packages the panel, its tests, demo and benchmarks need.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ clang clang-format clang-tidy-16 libclang-rt-14-dev pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-svg-dev qt6-httpserver-dev
  qcoro-qt6-dev libsodium-dev libzstd-dev libsystemd-dev zstd minisign libgl-dev
  g++-mingw-w64-x86-64-posix wine64 fonts-wine nsis osslsigncode
  dpkg-dev lintian desktop-file-utils librsvg2-bin appstream
  libxcb1-dev libxcb-damage0-dev trayer
  supervisor xdg-utils xvfb xdotool imagemagick hyperfine curl iproute2 openssl procps util-linux ca-certificates
  stress-ng
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
