#!/usr/bin/env bash
# Runs a command in private user, network, process and mount namespaces: only loopback
# exists, 192.0.2.10 stands in for the machine's network address, the trust store holds
# the test CA, and no process outside can be seen or killed.
#
#   scripts/sandbox.sh CA.pem COMMAND [ARG...]
set -euo pipefail
ca=$(readlink -f "$1")
shift
if [ -z "${ARDELO_IN_SANDBOX:-}" ]; then
  self=$(readlink -f "$0")
  if [ "$(id -u)" != 0 ]; then
    exec unshare -rnpfm --mount-proc env ARDELO_IN_SANDBOX=1 "$self" "$ca" "$@"
  fi
  # Root may map a range of users into the namespace, so that a suite can run a process as
  # another user (ARDELO_SANDBOX_OTHER_UID). The map is written from outside once the
  # namespace exists; until then the command inside waits, as it could not read a file.
  unshare -Unpfm --mount-proc sh -c \
    'while [ -z "$(cat /proc/self/uid_map)" ]; do sleep 0.01; done; exec "$@"' sh \
    env ARDELO_IN_SANDBOX=1 ARDELO_SANDBOX_OTHER_UID=65000 "$self" "$ca" "$@" &
  namespace=$!
  trap 'kill -TERM "$namespace" 2>/dev/null' TERM INT
  while [ "$(readlink /proc/$namespace/ns/user)" = "$(readlink /proc/self/ns/user)" ]; do
    sleep 0.01
  done
  echo '0 0 65536' >/proc/$namespace/gid_map
  echo '0 0 65536' >/proc/$namespace/uid_map
  status=0
  wait "$namespace" || status=$?
  exit "$status"
fi

ip link set lo up
ip addr add 192.0.2.10/32 dev lo

# Qt reads /etc/ssl/certs itself, so the test CA joins a private copy mounted over it.
store=$(mktemp -d /tmp/ardelo-certs.XXXXXX)
# Ownership is not kept: a sandbox started by another user than root maps root alone.
cp -a --no-preserve=ownership /etc/ssl/certs/. "$store"/
cp "$ca" "$store/ardelo-test-ca.pem"
openssl rehash "$store" >/dev/null 2>&1 || c_rehash "$store" >/dev/null
mount --bind "$store" /etc/ssl/certs

# Xvfb's lock files cannot see other namespaces' servers: give it a folder of its own.
# ARDELO_SANDBOX_KEEP_DISPLAY=1 keeps the desktop's X display reachable instead (the demo).
if [ "${ARDELO_SANDBOX_KEEP_DISPLAY:-}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  keep_display=$DISPLAY
else
  keep_display=
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs tmpfs /tmp/.X11-unix
fi

# The journal of the machine is not the suites' to write: an empty folder of the sandbox's own
# stands at its socket's place, where no socket is unless a suite binds its own.
# (On a machine without systemd's folder, the whole of /run is the sandbox's own instead.)
if [ -d /run/systemd ]; then
  mount -t tmpfs -o mode=0755 tmpfs /run/systemd
else
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir /run/systemd
fi
mkdir /run/systemd/journal

XDG_RUNTIME_DIR=$(mktemp -d /tmp/ardelo-runtime.XXXXXX)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
unset DISPLAY WAYLAND_DISPLAY
# No proxy outside can be reached from here; a suite that wants one starts its own.
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
[ -n "$keep_display" ] && export DISPLAY=$keep_display

# This shell is the namespace's init: servers whose parent died (the panel outlives none of
# them) are reparented to it, and it must reap them, or they would linger as zombies that
# still carry the name Kestavo.exe.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
"$@" &
child=$!
status=0
wait "$child" || status=$?
exit "$status"
