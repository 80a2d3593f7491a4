#!/usr/bin/env bash
# Two sites behind address translators and the internet between them, in network namespaces.
#
#   topology.sh up <prefix> [preserving|symmetric]
#   topology.sh down <prefix>
#
# Namespaces (all named <prefix>-<role>):
#   <prefix>-inet  the internet: 203.0.113.1/24 towards router A, 198.51.100.1/24 towards router B,
#                  and the service address 192.0.2.1/32 (on its loopback) for servers that both
#                  sites reach (a STUN responder, a database); forwards between the routers.
#   <prefix>-ra    router A: "wan" 203.0.113.2/24, "lan" 10.0.1.1/24
#   <prefix>-rb    router B: "wan" 198.51.100.2/24, "lan" 10.0.2.1/24
#   <prefix>-a     site A's machine: "eth0" 10.0.1.2/24, default route via router A
#   <prefix>-b     site B's machine: "eth0" 10.0.2.2/24, default route via router B
# Routers translate what leaves "wan" (nftables masquerade; "symmetric" adds fully-random, so
# every destination sees another port), drop everything addressed to themselves, and forward
# from the internet only what answers a flow their site started. "preserving" (the default)
# keeps the source port whenever it is free, so a STUN-seen address is what every peer sees.
#
# `up` removes leftovers of the same prefix first and exits non-zero when anything fails (after
# removing what it made). `down` removes every namespace of the prefix and never fails.
# Needs root, iproute2 and nftables. Keep prefixes short: they name namespaces only.
set -uo pipefail

usage() { echo "usage: $0 up <prefix> [preserving|symmetric] | down <prefix>" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1
prefix=$2
mode=${3:-preserving}
roles=(a b ra rb inet)

down() {
  for role in "${roles[@]}"; do
    ip netns del "$prefix-$role" 2>/dev/null || true
  done
}

run() { "$@" || { echo "topology: failed: $*" >&2; down; exit 1; }; }
in_ns() { local ns=$1; shift; run ip netns exec "$prefix-$ns" "$@"; }

router() { # router <role> <wan address> <internet address> <lan prefix>
  local role=$1 wan=$2 internet=$3 lan=$4
  local random=""
  [ "$mode" = symmetric ] && random=" fully-random"
  in_ns "$role" ip addr add "$wan/24" dev wan
  in_ns "$role" ip addr add "$lan.1/24" dev lan
  in_ns "$role" ip link set wan up
  in_ns "$role" ip link set lan up
  in_ns "$role" ip link set lo up
  in_ns "$role" ip route add default via "$internet"
  in_ns "$role" sysctl -qw net.ipv4.ip_forward=1
  in_ns "$role" nft -f - <<NFT
table inet filter {
  chain input { type filter hook input priority 0; policy drop; iif "lo" accept; }
  chain forward {
    type filter hook forward priority 0; policy drop;
    iifname "lan" oifname "wan" accept
    ct state established,related accept
  }
}
table ip nat {
  # Registered so that answers are translated back on their way in.
  chain prerouting { type nat hook prerouting priority -100; }
  chain postrouting { type nat hook postrouting priority 100; oifname "wan" masquerade$random; }
}
NFT
}

site() { # site <role> <router role> <lan prefix>
  local role=$1 gateway=$2 lan=$3
  in_ns "$role" ip addr add "$lan.2/24" dev eth0
  in_ns "$role" ip link set eth0 up
  in_ns "$role" ip link set lo up
  in_ns "$role" ip route add default via "$lan.1"
}

case "$command" in
  up)
    case "$mode" in preserving|symmetric) ;; *) usage ;; esac
    down
    for role in "${roles[@]}"; do run ip netns add "$prefix-$role"; done
    run ip link add wan netns "$prefix-ra" type veth peer name ra netns "$prefix-inet"
    run ip link add wan netns "$prefix-rb" type veth peer name rb netns "$prefix-inet"
    run ip link add lan netns "$prefix-ra" type veth peer name eth0 netns "$prefix-a"
    run ip link add lan netns "$prefix-rb" type veth peer name eth0 netns "$prefix-b"
    in_ns inet ip addr add 203.0.113.1/24 dev ra
    in_ns inet ip addr add 198.51.100.1/24 dev rb
    in_ns inet ip addr add 192.0.2.1/32 dev lo
    for link in lo ra rb; do in_ns inet ip link set "$link" up; done
    in_ns inet sysctl -qw net.ipv4.ip_forward=1
    # Servers bound to every address answer from the service address, as one on the internet would.
    in_ns inet ip route replace 203.0.113.0/24 dev ra scope link src 192.0.2.1
    in_ns inet ip route replace 198.51.100.0/24 dev rb scope link src 192.0.2.1
    router ra 203.0.113.2 203.0.113.1 10.0.1
    router rb 198.51.100.2 198.51.100.1 10.0.2
    site a ra 10.0.1
    site b rb 10.0.2
    ;;
  down) down ;;
  *) usage ;;
esac
