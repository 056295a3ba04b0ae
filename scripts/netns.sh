#!/usr/bin/env bash
# Runs a command inside a private network namespace that holds loopback and a veth pair with a
# default route over it. WebRTC needs an interface besides loopback to gather any candidate;
# inside the namespace peers on this machine connect, and no packet reaches a real interface.
# The pair uses the benchmarking range 198.18.0.0/30, which is neither private nor public.
# Usage: scripts/netns.sh command [args...]; nested calls run the command as it is.
set -euo pipefail
if [ "${CORVANE_NETNS:-}" = 1 ]; then exec "$@"; fi
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }
setup='
set -e
ip link set lo up
# Without this the pair gets IPv6 link-local addresses a moment after start, and Chromium, seeing
# the network change, aborts the requests it has in flight (net::ERR_NETWORK_CHANGED).
sysctl -qw net.ipv6.conf.default.disable_ipv6=1 2>/dev/null || true
ip link add cvnet0 type veth peer name cvnet1
ip addr add 198.18.0.1/30 dev cvnet0
ip addr add 198.18.0.2/30 dev cvnet1
ip link set cvnet0 up
ip link set cvnet1 up
ip route add default dev cvnet0
export CORVANE_NETNS=1
exec "$@"
'
user=()
[ "$(id -u)" = 0 ] || user=(--map-root-user)
exec unshare "${user[@]}" --net bash -c "$setup" corvane-netns "$@"
