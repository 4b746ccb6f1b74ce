#!/bin/sh
# The shipped firewall definitions, checked by the firewalls' own tools: firewalld's offline
# command loads both services and shows what they accept, ufw resolves both profiles into the
# rules it would add (dry run). Then the commands that ddtool's and netprep-cli's firewall hints
# name, with and without the definitions installed, through the same tools and nft. Each runs in
# a private mount namespace where the tool's configuration directory is a throw-away copy (nft in
# a network namespace of its own): nothing of this machine's firewall changes.
# Needs root (for the mount namespace); exits 77 (skipped) without root or without the tools.
set -eu
src=${1:?usage: firewall_definitions_test.sh SOURCE_DIR [DDTOOL LABRUN [NETPREP_CLI]]}
dir=$src/packaging/firewall
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for a private mount namespace"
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

# The commands the hints name, as the firewall tools take them where the hint is shown: ddtool's
# (a search in a lab without devices) and netprep-cli's (a store in a lab without a unit), each
# with the shipped definitions installed where the tools read them and without them (a build
# from source). Every run sees the definitions directories through a private mount namespace.
ddtool=${2:-}
labrun=${3:-}
netprep_cli=${4:-}
programs=ddtool
[ -n "$netprep_cli" ] && programs="ddtool netprep"
hints=0
if [ -x "$ddtool" ] && [ -x "$labrun" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # view STATE: this mount namespace's definitions directories, copies without any corvane-*
  # file, and for STATE "installed" with ours; /etc/firewalld a throw-away copy for the offline
  # command's writes.
  cat >"$work/view.sh" <<'VIEW'
view() {
  conf=$(mktemp -d)
  if [ -d /etc/firewalld ]; then
    cp -a /etc/firewalld/. "$conf/"
    mount -t tmpfs none /etc/firewalld
    cp -a "$conf/." /etc/firewalld/
    rm -f /etc/firewalld/services/corvane-*
  fi
  for d in /usr/lib/firewalld/services /etc/ufw/applications.d; do
    [ -d "$d" ] || continue
    copy=$(mktemp -d)
    cp -a "$d/." "$copy/"
    rm -f "$copy"/corvane-*
    mount --bind "$copy" "$d"
  done
  if [ "$1" = installed ]; then
    [ -d /etc/firewalld/services ] && cp "$FW_DIR"/firewalld/*.xml /etc/firewalld/services/
    [ -d /etc/ufw/applications.d ] && cp "$FW_DIR"/ufw/corvane-* /etc/ufw/applications.d/
  fi
  return 0
}
VIEW
  # quoted TEXT PREFIX: the command in single quotes that starts with PREFIX.
  quoted() { printf '%s\n' "$1" | grep -o "'$2[^']*'" | head -1 | tr -d "'"; }
  for state in absent installed; do
    for program in $programs; do
      if [ "$program" = ddtool ]; then
        run="exec $ddtool discover --first 300"
        rule="udp sport 2362 accept"
      else
        run="exec $netprep_cli store --mac 02:5C:3A:00:00:01 --ip 10.200.1.50 --host-address 10.200.1.1 --timeout 0.5"
        rule="udp dport { 67, 69 } accept"
      fi
      hint=$(FW_DIR=$dir "$labrun" -- /usr/bin/unshare -m /bin/sh -c \
               ". '$work/view.sh'; view $state; $run" 2>&1 | grep -i firewall | tail -1) || true
      [ -n "$hint" ] || fail "$program ($state): no firewall hint"
      echo "$program ($state): $hint"
      fwcmd=$(quoted "$hint" "firewall-cmd ")
      ufwcmd=$(quoted "$hint" "ufw ")
      nftcmd=$(quoted "$hint" "nft ")
      [ -n "$fwcmd" ] && [ -n "$ufwcmd" ] && [ -n "$nftcmd" ] || fail "$program ($state): a command is missing"
      case "$hint" in *"'nft "*"'firewall-cmd "*) ;; *) fail "$program ($state): the nftables rule is not first" ;; esac
      if [ "$state" = absent ]; then
        case "$hint" in *corvane-firewall*packaging/firewall/*) ;; *) fail "$program ($state): does not say where the definitions come from" ;; esac
      else
        case "$hint" in *--add-service=corvane-*) ;; *) fail "$program ($state): does not name the installed service" ;; esac
      fi
      # nftables: the command in a network namespace of its own with Debian's table and chain.
      out=$(unshare -n /bin/sh -c "
        nft add table inet filter &&
        nft add chain inet filter input '{ type filter hook input priority filter; policy drop; }' &&
        $nftcmd && nft list chain inet filter input" 2>&1) || fail "$program ($state): '$nftcmd': $out"
      echo "$out" | grep -qF "$rule" || fail "$program ($state): '$nftcmd' added no '$rule': $out"
      if command -v firewall-offline-cmd >/dev/null 2>&1; then
        out=$(FW_DIR=$dir unshare -m /bin/sh -c ". '$work/view.sh'; view $state; firewall-offline-cmd ${fwcmd#firewall-cmd }" 2>&1) ||
          fail "$program ($state): '$fwcmd' fails where the hint is shown: $out"
      fi
      if command -v ufw >/dev/null 2>&1; then
        out=$(FW_DIR=$dir unshare -m /bin/sh -c ". '$work/view.sh'; view $state; ufw --dry-run ${ufwcmd#ufw }" 2>&1) ||
          fail "$program ($state): '$ufwcmd' fails where the hint is shown: $out"
        echo "$out" | grep -q -- "-j ACCEPT" || fail "$program ($state): '$ufwcmd' adds no rule: $out"
      fi
      hints=$((hints + 1))
    done
  done
else
  echo "ddtool or labrun not given: the hints' commands not checked"
fi
echo "PASS ($checked of 2 firewalls checked; the commands of $hints hints)"
