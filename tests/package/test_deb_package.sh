#!/usr/bin/env bash
# The .deb as an operator gets it: CPack makes it from the build's install rules, with the
# run-time dependencies dpkg-shlibdeps finds; lintian reports no error or warning in it;
# unpacked with dpkg -x into a scratch root it holds the program, the desktop entry, the
# icons, AppStream metadata that appstreamcli accepts and the files Debian asks for; its
# service unit passes systemd-analyze verify, which does report a fault planted in a copy;
# the unpacked program, with a fresh home, paints its first frame on the offscreen
# platform; and installed with dpkg into a scratch root of its own, it makes the service's
# system user and leaves the service disabled, removing it keeps the service's data and
# purging it takes that away too, the system user staying as Debian keeps them, and
# nothing of the operators' data folders is touched.
#
#   test_deb_package.sh CPACK BUILD_DIR WORK_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 work=$3 version=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not make the package"
fi
deb=$work/cpack/ardelo-validator_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/cpack")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = ardelo-validator ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), project $version"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] || fail "maintainer $(field Maintainer)"
for library in libqt6widgets6 libqt6network6 libsodium23 libc6; do
  [[ ", $(field Depends)," =~ [\ ,]$library[\ ,] ]] || fail "no $library in Depends: $(field Depends)"
done
[ -n "$(field Description | sed -n 2p)" ] || fail "no long description"

echo "== lintian"
lintian --fail-on error,warning --display-level '>=warning' "$deb" ||
  fail "lintian reports errors or warnings"

root=$work/root
dpkg -x "$deb" "$root"
expected=(
  usr/bin/ardelo-validator
  usr/share/applications/ardelo-validator.desktop
  usr/share/icons/hicolor/scalable/apps/ardelo-validator.svg
  usr/share/doc/ardelo-validator/copyright
  usr/share/doc/ardelo-validator/changelog.gz
  usr/share/man/man1/ardelo-validator.1.gz
  usr/share/metainfo/ardelo-validator.metainfo.xml
  usr/lib/systemd/system/ardelo-validator.service
  usr/lib/sysusers.d/ardelo-validator.conf
)
for size in 16 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/ardelo-validator.png
  expected+=("$icon")
  [ -f "$root/$icon" ] || fail "no $icon"
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
  read -r width height < <(od -An -tu1 -j16 -N8 "$root/$icon" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$width $height" = "$size $size" ] || fail "$icon is ${width}x$height"
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || fail "no $file in the package"
done
[ -x "$root/usr/bin/ardelo-validator" ] || fail "the program is not executable"
desktop-file-validate "$root/usr/share/applications/ardelo-validator.desktop" ||
  fail "the desktop entry does not validate"
gzip -t "$root/usr/share/doc/ardelo-validator/changelog.gz" || fail "changelog.gz is not gzip"

echo "== AppStream metadata"
metainfo=$root/usr/share/metainfo/ardelo-validator.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream metadata does not validate"
# The tree as a software centre reads it: the metadata, the desktop entry it names, the icons.
# Its one complaint is the file's name, which is not the component's reverse-DNS id: the
# name is the package's own, as its other files are, and software centres read any name.
appstreamcli validate-tree --no-net --format yaml "$root" >"$work/appstream-tree.yaml" || true
grep -qx 'File: ardelo-validator.metainfo.xml' "$work/appstream-tree.yaml" ||
  fail "appstreamcli found no metadata in the tree: $(cat "$work/appstream-tree.yaml")"
if sed -n 's/^- tag: //p' "$work/appstream-tree.yaml" | grep -vqx metainfo-filename-cid-mismatch; then
  cat "$work/appstream-tree.yaml" >&2
  fail "the installed tree's metadata does not validate"
fi
grep -qF "<release version=\"$version\"" "$metainfo" || fail "the metadata lists no release $version"
grep -qF '<launchable type="desktop-id">ardelo-validator.desktop</launchable>' "$metainfo" ||
  fail "the metadata launches no ardelo-validator.desktop"

echo "== the service unit"
# Offline, systemd-analyze verify loads the unit from a root: the unpacked package, with the
# units it refers to (the targets) from this machine's systemd beside it. It checks the
# directives and their values, the dependencies and that ExecStart's program is there and
# executable in that root. It reports unknown keys only as text, with status 0: any output
# fails the check.
unit=usr/lib/systemd/system/ardelo-validator.service
verify_root() { # ROOT: verifies the unit as it is in ROOT; status and output as verify's
  local status=0
  systemd-analyze verify --man=no --root="$1" ardelo-validator.service >"$work/verify.out" 2>&1 ||
    status=$?
  [ "$status" = 0 ] && [ ! -s "$work/verify.out" ]
}
unit_root() { # ROOT: ROOT as a copy of the unpacked package beside the machine's units
  rm -rf "$1"
  cp -a "$root" "$1"
  cp -rn /usr/lib/systemd/system/. "$1/usr/lib/systemd/system/"
}
unit_root "$work/unit-root"
verify_root "$work/unit-root" || fail "systemd-analyze verify: $(cat "$work/verify.out")"
# The same check sees the faults it is there for: a misspelt directive, a program that is
# not there.
unit_root "$work/unit-root"
sed -i 's/^KillMode=/KilMode=/' "$work/unit-root/$unit"
! verify_root "$work/unit-root" || fail "verify passed a unit with a misspelt directive"
grep -q "Unknown key 'KilMode'" "$work/verify.out" || fail "verify said: $(cat "$work/verify.out")"
unit_root "$work/unit-root"
rm "$work/unit-root/usr/bin/ardelo-validator"
! verify_root "$work/unit-root" || fail "verify passed a unit whose program is missing"
rm -rf "$work/unit-root"
# What the unit must say, since verify accepts any valid value.
for line in 'ExecStart=/usr/bin/ardelo-validator --service' User=ardelo-validator \
  Group=ardelo-validator StateDirectory=ardelo-validator RuntimeDirectory=ardelo-validator \
  KillMode=process Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict \
  ProtectHome=yes PrivateTmp=yes WantedBy=multi-user.target; do
  grep -qxF "$line" "$root/$unit" || fail "the unit has no line $line"
done

echo "== maintainer scripts"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -E '(pre|post)(inst|rm)$|config$' |
  sort >"$work/control-scripts" || true
[ "$(tr '\n' ' ' <"$work/control-scripts")" = "postinst postrm prerm " ] ||
  fail "maintainer scripts: $(cat "$work/control-scripts")"

echo "== installed, removed and purged in a scratch root"
# dpkg keeps its database in the scratch root; the libraries the panel depends on are this
# machine's, not the scratch root's, hence --force-depends.
target=$work/target admin=$work/target/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$target/etc"
touch "$admin/status" "$admin/available"
in_target() { dpkg --root="$target" --force-not-root --force-depends --force-script-chrootless "$@"; }
in_target -i "$deb" >"$work/dpkg-install.log" 2>&1 || { cat "$work/dpkg-install.log" >&2; fail "dpkg -i"; }
[ -x "$target/usr/bin/ardelo-validator" ] || fail "dpkg -i installed no program"
# The service's system user and group, made by systemd-sysusers: a home that is the
# service's data folder, no login.
account() { grep "^ardelo-validator:" "$target/etc/$1" || true; }
passwd_line=$(account passwd)
[[ "$passwd_line" =~ ^ardelo-validator:x:[0-9]+:[0-9]+:[^:]*:/var/lib/ardelo-validator:/usr/s?bin/nologin$ ]] ||
  fail "no system user ardelo-validator: ${passwd_line:-none}"
uid=$(cut -d: -f3 <<<"$passwd_line")
[ "$uid" -lt 1000 ] || fail "ardelo-validator has the ordinary user id $uid"
[ -n "$(account group)" ] || fail "no group ardelo-validator"
# Installed disabled: nothing makes the unit start at boot until an administrator enables it.
enabled=$(find "$target/etc" -name ardelo-validator.service 2>/dev/null || true)
[ -z "$enabled" ] || fail "the install enabled the service: $enabled"
# What a panel leaves in an operator's data folder, and a folder of the same name elsewhere;
# and what the service keeps in its own.
data=(home/operator/Documents/ardelo root/Documents/ardelo)
service_data=var/lib/ardelo-validator
for folder in "${data[@]}" "$service_data"; do
  mkdir -p "$target/$folder/logs"
  printf 'MZ' >"$target/$folder/Kestavo.exe"
  printf '\nLog: started' >"$target/$folder/logs/Kestavo.log"
done
(cd "$target" && find home root -type f | sort) >"$work/data-before"
(cd "$target" && find "$service_data" -type f | sort) >"$work/service-data-before"
accounts_before=$(account passwd; account group)
for step in --remove --purge; do
  in_target "$step" ardelo-validator >"$work/dpkg$step.log" 2>&1 ||
    { cat "$work/dpkg$step.log" >&2; fail "dpkg $step"; }
  (cd "$target" && find home root -type f | sort) >"$work/data-after"
  cmp -s "$work/data-before" "$work/data-after" ||
    fail "dpkg $step changed the data folders: $(diff "$work/data-before" "$work/data-after")"
  [ ! -e "$target/usr/bin/ardelo-validator" ] || fail "dpkg $step left the program"
  [ ! -e "$target/$unit" ] || fail "dpkg $step left the unit"
  [ "$(account passwd; account group)" = "$accounts_before" ] ||
    fail "dpkg $step changed the system user: $(account passwd; account group)"
  # The removal keeps the service's data, for a later install; the purge takes it away.
  (cd "$target" && { find "$service_data" -type f 2>/dev/null || true; } | sort) \
    >"$work/service-data-after"
  if [ "$step" = --remove ]; then
    cmp -s "$work/service-data-before" "$work/service-data-after" ||
      fail "the removal changed the service's data: $(cat "$work/service-data-after")"
  else
    [ ! -s "$work/service-data-after" ] ||
      fail "the purge left the service's data: $(cat "$work/service-data-after")"
  fi
done
# Besides dpkg's database, only the account files that systemd-sysusers wrote (a real root
# has them anyway) and the lock it took on them.
left=$(cd "$target" && find . \( -path ./var/lib/dpkg -o -path ./home -o -path ./root \) -prune \
  -o -not -type d -print | grep -vxE '\./etc/((passwd|group|shadow|gshadow)-?|\.pwd\.lock)' || true)
[ -z "$left" ] || fail "the purged package left: $left"
status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Status}' ardelo-validator 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "dpkg holds the purged package as $status"
echo "removed and purged; the operators' data folders are untouched, the system user kept"

echo "== the unpacked program"
# A runtime folder of its own too: one panel runs per user, and a panel another test
# started meanwhile would otherwise take this launch for a second one.
home=$work/home runtime=$work/runtime
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
HOME=$home XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen ARDELO_BENCH_EXIT_ON_FIRST_FRAME=1 \
  "$root/usr/bin/ardelo-validator" >"$work/panel.out" 2>"$work/panel.err" &
panel=$!
trap 'kill "$panel" 2>/dev/null || true' EXIT
# Asked to, the program quits by itself once its first frame is painted; a minute is only the
# bound for a program that never paints.
for _ in $(seq 600); do
  grep -q '^first-frame-ns [0-9]*$' "$work/panel.out" && break
  kill -0 "$panel" 2>/dev/null || break
  sleep 0.1
done
painted=$(grep -c '^first-frame-ns [0-9]*$' "$work/panel.out" || true)
kill "$panel" 2>/dev/null || true
status=0
wait "$panel" || status=$?
trap - EXIT
if [ "$painted" != 1 ]; then
  cat "$work/panel.err" >&2
  fail "the unpacked program painted no first frame (exit status $status)"
fi
echo "first frame painted; the panel ended with status $status"
