#!/usr/bin/env bash
# Regenerates assets/fonts/*.ttf: the two Material Icons fonts of the npm package
# material-icons cut down to the icons the panel shows. The whole fonts carry two thousand
# icons each, and reading them (and shaping through their ligature tables) was a good part
# of the panel's first frame and of its memory.
#   scripts/subset-icon-fonts.sh [MATERIAL_ICONS_VERSION]
# Needs npm and Debian's python3-fonttools and python3-brotli (for the WOFF2 sources).
# Every icon added to the panel must be added here and the fonts regenerated.
#
# The cut fonts are renamed "Ardelo Material Icons" and "Ardelo Material Icons Round": a
# Material Icons font installed on the machine (Debian's fonts-material-design-icons-iconfont
# has one) would otherwise be chosen over the bundled one by family name, and decoding it
# costs more than all of the panel's own icons.
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:-1.13.14}
out=$PWD/assets/fonts

# Codepoints of the icons; their names' letters and the underscore stay, so that the
# fonts' ligatures (rlig) for these names, and only those, keep working.
regular=(
  U+EA21 # people_alt
  U+EF3D # admin_panel_settings
  U+E8B8 # settings
  U+E173 # file_copy
  U+E627 # sync
)
round=(
  U+E8AC # power_settings_new
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "material-icons@$version" >/dev/null && tar xzf material-icons-*.tgz)

cat >"$work/rename.py" <<'PY'
import sys
from fontTools.ttLib import TTFont

path, family, version = sys.argv[1:]
font = TTFont(path)
names = font["name"]
for record in names.names:
    if record.nameID in (1, 16):  # family, typographic family
        record.string = family
    elif record.nameID == 4:  # full name
        record.string = family + " Regular"
    elif record.nameID == 6:  # PostScript name
        record.string = family.replace(" ", "") + "-Regular"
# The Apache licence asks that a changed file say so.
names.setName(f"Cut from Material Icons (npm material-icons {version}) to the icons of "
              "Ardelo Validator, and renamed.", 10, 3, 1, 0x409)
if "CFF " in font:  # the round font keeps its names in its CFF table as well
    cff = font["CFF "].cff
    cff.fontNames = [family.replace(" ", "") + "-Regular"]
    top = cff.topDictIndex[0]
    top.FamilyName = family
    top.FullName = family + " Regular"
font.save(path)
PY

subset() { # SOURCE.woff2 OUTPUT.ttf FAMILY CODEPOINT...
  local source=$1 output=$2 family=$3
  shift 3
  local unicodes
  unicodes=$(IFS=,; echo "$*")
  # No layout closure: with it the kept letters would pull back every icon whose name they
  # spell. The ligatures of the kept icons survive as their letters and glyphs all stay.
  /usr/bin/python3 -m fontTools.subset "$work/package/iconfont/$source" \
    --output-file="$output" \
    --unicodes="$unicodes" --text=abcdefghijklmnopqrstuvwxyz_ \
    --no-layout-closure --layout-features=rlig \
    --name-IDs='*' --name-languages='*' --notdef-outline
  /usr/bin/python3 "$work/rename.py" "$output" "$family" "$version"
}

subset material-icons.woff2 "$out/MaterialIcons-Regular.ttf" "Ardelo Material Icons" "${regular[@]}"
subset material-icons-round.woff2 "$out/MaterialIconsRound-Regular.ttf" \
  "Ardelo Material Icons Round" "${round[@]}"
cp "$work/package/LICENSE" "$out/LICENSE"
ls -l "$out"
