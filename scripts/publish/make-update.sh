#!/usr/bin/env bash
# The smaller forms of a release for the update service, made beside its executable:
# KestavoWindows.zst (the new build, zstd-compressed) and, for each older build given (the
# last few releases that panels may still have), patches/<SHA-256 of OLD>.zst, the new build
# as a zstd patch from that older build. Run it in the folder that holds the release's
# KestavoWindows and KestavoWindows.minisig; the panel checks what comes out of either form
# against that signature, so they need no signature of their own. Each file is decoded again
# and compared with NEW before the script ends.
#
#   scripts/publish/make-update.sh NEW [OLD...]
#
# The settings, measured on two consecutive releases of a 106 MB Windows executable
# (bench/update/forms.sh; the panel's figures are in the README's "Figures"), each run alone
# on a shared 8-core machine:
#   patch  -19 --long=31 (the window over the whole pair), single-threaded, with
#          targetLength=4096 and chainLog=30: 9.50 % of the new build's bytes, 6 min 24 s and
#          2.3 GB of the maker's machine once per pair. Tried beside it: -19 --long=31
#          11.73 % (7 min 11 s, 0.5 GB), --ultra -22 --long=31 9.65 % (4 min 42 s, 0.9 GB),
#          --ultra -22 --long=31 with the same two parameters 9.50 % (7 min 37 s, 2.4 GB),
#          -19 with them and hashLog=30,searchLog=10 9.50 % (4.4 GB). bsdiff's 6.9 % is out
#          of zstd's reach on this pair: a new build's moved code differs from the old in
#          every address it holds, which bsdiff's byte-wise difference absorbs and a match
#          finder cannot.
#          The frame names its size, so the panel decodes it with a window of the build's
#          size (bounded by ARDELO_UPDATE_MAX_BYTES) and the older build as its reference.
#   build  --ultra -22 --long=31, multi-threaded: 22.4 % (-19 --long=31: 22.8 %).
set -euo pipefail
new=${1:?usage: make-update.sh NEW [OLD...]}
shift
patch_settings=(-19 --long=31 --single-thread "--zstd=targetLength=4096,chainLog=30")
build_settings=(--ultra -22 --long=31 -T0)

zstd -q -f "${build_settings[@]}" "$new" -o KestavoWindows.zst
zstd -q -d --long=31 -c KestavoWindows.zst | cmp -s - "$new" \
  || { echo "KestavoWindows.zst does not decode to $new" >&2; exit 1; }
echo "KestavoWindows.zst: $(stat -c %s KestavoWindows.zst) bytes of $(stat -c %s "$new")"

mkdir -p patches
for old in "$@"; do
  digest=$(sha256sum "$old" | cut -d' ' -f1)
  patch=patches/$digest.zst
  zstd -q -f "${patch_settings[@]}" --patch-from="$old" "$new" -o "$patch"
  zstd -q -d --long=31 --patch-from="$old" -c "$patch" | cmp -s - "$new" \
    || { echo "$patch does not decode to $new from $old" >&2; exit 1; }
  echo "$patch: $(stat -c %s "$patch") bytes, from $old"
done
