#!/bin/sh
# Checks corvane-agent's shipped files with the tools that read them. Exit 77 (skipped) where
# the tool is not installed.
#   agent_files_check.sh unit UNIT_TEMPLATE AGENT_PROGRAM   systemd-analyze verify of the unit
#   agent_files_check.sh prometheus DOCS_DIR                promtool check config / check rules /
#                                                           test rules
#   agent_files_check.sh installed BUILD_DIR                the agent's install component (what
#                                                           its package carries) holds the rules and
#                                                           examples, and promtool passes them there
set -eu
case "$1" in
  unit)
    command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed: skipped"; exit 77; }
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    # The unit as installed, naming the program of this build.
    sed "s|@BINDIR@|$(dirname "$3")|" "$2" >"$dir/corvane-agent.service"
    # --man=no: the man page is not installed here (package-check verifies with it).
    out=$(systemd-analyze verify --man=no "$dir/corvane-agent.service" 2>&1) || { echo "$out"; exit 1; }
    [ -z "$out" ] || { echo "$out"; exit 1; }
    grep -qx 'DynamicUser=yes' "$dir/corvane-agent.service"
    grep -qx 'CapabilityBoundingSet=' "$dir/corvane-agent.service"
    grep -qx 'AmbientCapabilities=' "$dir/corvane-agent.service"
    grep -qx 'ProtectSystem=strict' "$dir/corvane-agent.service"
    grep -qx 'RestrictAddressFamilies=AF_INET AF_NETLINK AF_UNIX' "$dir/corvane-agent.service"
    echo "unit verified"
    ;;
  prometheus)
    command -v promtool >/dev/null || { echo "promtool (Debian package prometheus) not installed: skipped"; exit 77; }
    cd "$2"
    for f in prometheus.yml central-federation.yml site-remote-write.yml; do
      promtool check config "$f"
    done
    promtool check rules corvane-rules.yml
    promtool test rules corvane-rules.test.yml
    ;;
  installed)
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cmake --install "$2" --component agent --prefix "$dir/usr" >"$dir/install.log" 2>&1 ||
      { cat "$dir/install.log"; exit 1; }
    share="$dir/usr/share/corvane-agent"
    for f in corvane-rules.yml corvane-rules.test.yml prometheus.yml central-federation.yml \
             site-remote-write.yml web-config.yml; do
      [ -f "$share/$f" ] || { echo "not installed: share/corvane-agent/$f"; cat "$dir/install.log"; exit 1; }
      cmp -s "$share/$f" "$(dirname "$0")/../../docs/prometheus/$f" ||
        { echo "share/corvane-agent/$f differs from docs/prometheus/$f"; exit 1; }
    done
    echo "installed: $(cd "$share" && echo *)"
    command -v promtool >/dev/null || { echo "promtool (Debian package prometheus) not installed: skipped"; exit 77; }
    # The installed copies on their own: the examples find the rules beside them.
    cd "$share"
    promtool check config prometheus.yml
    promtool check rules corvane-rules.yml
    promtool test rules corvane-rules.test.yml
    ;;
  *)
    echo "usage: $0 unit UNIT_TEMPLATE AGENT_PROGRAM | prometheus DOCS_DIR | installed BUILD_DIR" >&2
    exit 2
    ;;
esac
