#!/usr/bin/env bash
# Each FILE carries an Authenticode signature that osslsigncode verifies against CA, made
# with SHA-256 and naming the maker; a copy of it with one byte changed in the middle (inside
# what the signature covers) fails the same check.
#
#   verify-signatures.sh CA.pem COMPANY URL FILE...
set -euo pipefail
ca=$1 company=$2 url=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for file in "$@"; do
  name=$(basename "$file")
  if ! osslsigncode verify -CAfile "$ca" -in "$file" >"$work/verify.out" 2>&1; then
    cat "$work/verify.out" >&2
    echo "signature of $name: does not verify" >&2
    status=1
    continue
  fi
  for expected in "Message digest algorithm  : SHA256" "Text description: $company" "URL description: $url"; do
    grep -qF "$expected" "$work/verify.out" || {
      cat "$work/verify.out" >&2
      echo "signature of $name: no '$expected'" >&2
      status=1
    }
  done
  cp "$file" "$work/tampered"
  size=$(stat -c %s "$file")
  byte=$(od -An -tu1 -j $((size / 2)) -N1 "$file" | tr -d ' ')
  printf %b "\\0$(printf %03o $(((byte + 1) % 256)))" |
    dd of="$work/tampered" bs=1 seek=$((size / 2)) conv=notrunc status=none
  ! cmp -s "$file" "$work/tampered" || { echo "could not change a copy of $name" >&2; exit 1; }
  if osslsigncode verify -CAfile "$ca" -in "$work/tampered" >"$work/tampered.out" 2>&1; then
    echo "signature of $name: a copy changed after signing still verifies" >&2
    status=1
  else
    echo "signature of $name: verifies; a changed copy does not"
  fi
done
exit "$status"
