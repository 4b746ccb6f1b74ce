#!/usr/bin/env bash
# Lab tests as an unprivileged user, through the user namespace that scripts/test gives a user
# who is not root (corvane_lab_namespace in scripts/common.sh): run as root of the machine, the
# tests run as nobody (or, where nobody cannot read the build tree, root makes the user namespace);
# run by anyone else, as that user. They must run and pass there, not skip:
# a lab with devsim, devscout as nobody from inside it (a user namespace in the user namespace),
# and netprep-cli without the capability for ports 67 and 69.
#   userns_check.sh SOURCE_DIR BUILD_DIR
# Exit 77 (skipped, with the reason) where the kernel allows no user namespace.
set -euo pipefail
source "$1/scripts/common.sh"
build=$2
skip() {
  echo "SKIP: $*"
  exit 77
}
# What runs and what it must show: program, then a GoogleTest filter.
checks=(
  "$build/lab/lab_test" 'LabTopology.BuildsCarriesMulticastAndRemovesItself:LabProcess.*:LabBridge.*'
  "$build/devscout/ui/tests/devscout_program_tests" 'DevscoutCommandLineLab.*'
  "$build/netprep/protocol/netprep_bootp_lab_test" 'BootpLab.PrivilegedPortNeedsTheCapability'
)
as_user=()
if [ "$(id -u)" -eq 0 ] && [ "$(awk '{print $1, $2, $3}' /proc/self/uid_map)" = "0 0 4294967295" ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all
           env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp LANG=C.UTF-8)
  mkdir -p /run/netns
  if ! "${as_user[@]}" test -x "$build/lab/lab_test"; then
    # A folder above the build tree is closed to other users: root itself makes the user
    # namespace, and is root only of that one, as a user would be.
    echo "userns_check.sh: nobody cannot run the programs of $build; the user namespace is root's"
    as_user=()
  fi
fi
corvane_lab_namespace "${as_user[@]}"
[ -z "$corvane_lab_reason" ] || skip "$corvane_lab_reason"
status=0
for ((i = 0; i < ${#checks[@]}; i += 2)); do
  program=${checks[i]}
  filter=${checks[i + 1]}
  [ -x "$program" ] || continue  # not built in this configuration (e.g. without the Qt parts)
  out=$(cd /tmp && "${as_user[@]}" "${corvane_lab_cmd[@]}" "$program" --gtest_filter="$filter" 2>&1) || {
    echo "$out"
    echo "userns_check.sh: FAILED: $program --gtest_filter=$filter"
    status=1
    continue
  }
  if grep -q '^\[  SKIPPED \]' <<<"$out" || ! grep -qE '^\[  PASSED  \] [1-9][0-9]* test' <<<"$out"; then
    echo "$out"
    echo "userns_check.sh: $program --gtest_filter=$filter skipped in the user namespace"
    status=1
    continue
  fi
  echo "$(basename "$program") $filter: $(grep -E '^\[  PASSED  \]' <<<"$out")"
done
exit "$status"
