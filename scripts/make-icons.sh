#!/usr/bin/env bash
# Renders the panel's icon, assets/icons/ardelo-validator.svg, at the sizes the desktop
# menus, the window and the installers use. The PNGs are committed, so building needs no
# SVG renderer; run this again (it needs rsvg-convert, Debian's librsvg2-bin) after
# changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
source=assets/icons/ardelo-validator.svg
for size in 16 32 48 64 128 256; do
  # No time stamps or other metadata, so the same SVG always gives the same bytes.
  rsvg-convert --width "$size" --height "$size" --format png "$source" \
    -o "assets/icons/ardelo-validator-$size.png"
done
