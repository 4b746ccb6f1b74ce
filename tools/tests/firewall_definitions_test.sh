#!/bin/sh
# The shipped firewall definitions, checked by the firewalls' own tools: firewalld's offline
# command loads both services and shows what they accept, ufw resolves both profiles into the
# rules it would add (dry run). Each runs in a private mount namespace where the tool's
# configuration directory is a throw-away copy: nothing of this machine's firewall changes.
# Needs root of the machine (for the mount namespace; in a user namespace the firewalls' files
# belong to nobody, and ufw refuses them); exits 77 (skipped) without it or without the tools.
set -eu
src=${1:?usage: firewall_definitions_test.sh SOURCE_DIR}
dir=$src/packaging/firewall
if [ "$(id -u)" -ne 0 ] || [ "$(awk '{print $1, $2, $3}' /proc/self/uid_map)" != "0 0 4294967295" ]; then
  echo "SKIP: needs root of the machine (not of a user namespace) for a private mount namespace with the firewalls' own files"
  exit 77
fi
checked=0
fail() { echo "FAIL: $*" >&2; exit 1; }

if command -v firewall-offline-cmd >/dev/null 2>&1; then
  out=$(unshare -m sh -c '
    set -e
    conf=$(mktemp -d)
    [ -f /etc/firewalld/firewalld.conf ] && cp /etc/firewalld/firewalld.conf "$conf/"
    mount -t tmpfs none /etc/firewalld
    cp "$conf/firewalld.conf" /etc/firewalld/ 2>/dev/null || true
    rm -rf "$conf"
    mkdir /etc/firewalld/services
    cp "$1"/firewalld/corvane-discovery.xml "$1"/firewalld/corvane-netprep.xml /etc/firewalld/services/
    firewall-offline-cmd --check-config
    echo "== discovery"; firewall-offline-cmd --info-service=corvane-discovery
    echo "== netprep"; firewall-offline-cmd --info-service=corvane-netprep
    echo "== add"; firewall-offline-cmd --add-service=corvane-discovery --add-service=corvane-netprep
    firewall-offline-cmd --list-services
  ' sh "$dir" 2>&1) || fail "firewall-offline-cmd refused the services: $out"
  echo "$out"
  echo "$out" | sed -n '/== discovery/,/== netprep/p' | grep -q "source-ports: 2362/udp" ||
    fail "corvane-discovery does not accept source port 2362/udp"
  echo "$out" | sed -n '/== discovery/,/== netprep/p' | grep -Eq "^  ports: *$" ||
    fail "corvane-discovery opens a destination port"
  echo "$out" | sed -n '/== netprep/,/== add/p' | grep -q "ports: 67/udp 69/udp" ||
    fail "corvane-netprep does not open 67/udp and 69/udp"
  echo "$out" | tail -1 | grep -q "corvane-discovery.*corvane-netprep" ||
    fail "the services could not be added to the default zone"
  checked=$((checked + 1))
else
  echo "firewall-offline-cmd not found (Debian package firewalld): firewalld services not checked"
fi

if command -v ufw >/dev/null 2>&1; then
  out=$(unshare -m sh -c '
    set -e
    apps=$(mktemp -d)
    cp "$1"/ufw/corvane-discovery "$1"/ufw/corvane-netprep "$apps/"
    mount --bind "$apps" /etc/ufw/applications.d
    ufw app list
    echo "== discovery"; ufw --dry-run allow from any app "Corvane Discovery"
    echo "== netprep"; ufw --dry-run allow "Corvane Netprep"
    umount /etc/ufw/applications.d
    rm -rf "$apps"
  ' sh "$dir" 2>&1) || fail "ufw refused the profiles: $out"
  echo "$out"
  disc=$(echo "$out" | sed -n '/== discovery/,/== netprep/p')
  echo "$disc" | grep -q -- "-A ufw-user-input -p udp --sport 2362 -j ACCEPT" ||
    fail "ufw: Corvane Discovery does not accept UDP from source port 2362"
  echo "$disc" | grep -q -- "--dport" && fail "ufw: Corvane Discovery opens a destination port"
  echo "$out" | sed -n '/== netprep/,$p' | grep -q -- "-p udp -m multiport --dports 67,69 -j ACCEPT" ||
    fail "ufw: Corvane Netprep does not open 67,69/udp"
  checked=$((checked + 1))
else
  echo "ufw not found: ufw profiles not checked"
fi

if [ "$checked" -eq 0 ]; then
  echo "SKIP: neither firewall-offline-cmd (firewalld) nor ufw is installed"
  exit 77
fi
echo "PASS ($checked of 2 firewalls checked)"
