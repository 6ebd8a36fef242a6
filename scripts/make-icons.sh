#!/usr/bin/env bash
# Renders the panel's icon, assets/icons/ardelo-validator.svg, at the sizes the desktop
# menus, the window and the installers use, and packs the Windows sizes into
# assets/icons/ardelo-validator.ico. The results are committed, so building needs neither
# tool; run this again (it needs rsvg-convert, Debian's librsvg2-bin, and ImageMagick's
# convert) after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
source=assets/icons/ardelo-validator.svg
for size in 16 32 48 64 128 256; do
  # No time stamps or other metadata, so the same SVG always gives the same bytes.
  rsvg-convert --width "$size" --height "$size" --format png "$source" \
    -o "assets/icons/ardelo-validator-$size.png"
done

# Windows scales a 24 for 150 % and takes 256 for large icons; 24 is made for the .ico only.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rsvg-convert --width 24 --height 24 --format png "$source" -o "$work/24.png"
convert assets/icons/ardelo-validator-16.png "$work/24.png" assets/icons/ardelo-validator-32.png \
  assets/icons/ardelo-validator-48.png assets/icons/ardelo-validator-64.png \
  assets/icons/ardelo-validator-256.png assets/icons/ardelo-validator.ico
