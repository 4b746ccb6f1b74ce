#!/usr/bin/env bash
# The front door, run the way a new user runs it: from a clean clone of the committed tree (git
# clone of SOURCE_DIR's HEAD; uncommitted changes are not part of it), owned by an unprivileged
# user (nobody), with a virtual display (Xvfb):
#   1. scripts/start as that user, inside a lab network (LABRUN, the suite's own) where devsim
#      answers: it builds devscout in the clone and starts it; the main window appears, runs
#      that program as that user, and devsim sees and answers its query.
#   2. scripts/demo as sudo runs it (root, with SUDO_USER, SUDO_UID and SUDO_GID of that user):
#      devscout's window appears and runs as the user; Ctrl-C in the demo's terminal (SIGINT to
#      its process group) ends it, with no namespace and no process of it left.
#   3. scripts/demo netprep: the same for the setup wizard.
# The scripts build what they need in the clone (release preset; step 1 is a cold build), one
# after another, so the build is shared. Every wait is bounded; on every way out the test ends
# what it started (its sessions, Xvfb, any program of the clone), removes the namespaces of the
# labruns it saw and the clone.
#   front_door_test.sh SOURCE_DIR LABRUN
# Exit 0 when all three passed, 1 on a failure, 77 (skipped, with the reason) without root, when
# SOURCE_DIR is not a git checkout, without a tool or package it needs, or where the lab cannot
# make network namespaces.
set -uo pipefail
src=${1:?usage: front_door_test.sh SOURCE_DIR LABRUN}
suite_labrun=${2:?usage: front_door_test.sh SOURCE_DIR LABRUN}
user=nobody
jobs=${CORVANE_FRONT_DOOR_JOBS:-2}
# Bounds (seconds): the first start includes a cold build of devscout; the demos build a little.
cold_wait=1200
warm_wait=600

say() { echo "front-door: $*"; }
# The "Skipped" line followed by the reason, the form scripts/test collects reasons from.
skip() {
  echo "front_door_test.sh: Skipped"
  echo "front-door: $*; skipped"
  exit 77
}
fail() {
  echo "front-door: FAILED: $*"
  exit 1
}

[ "$(id -u)" -eq 0 ] ||
  skip "needs root (lab network namespaces; the demo runs as sudo would) (running as uid $(id -u))"
for tool in git setpriv Xvfb xwininfo xprop ip; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is missing (scripts/deps installs it: git, util-linux, xvfb, x11-utils, iproute2)"
done
id "$user" >/dev/null 2>&1 || skip "there is no user $user"
[ -x "$suite_labrun" ] || fail "$suite_labrun is not built"
top=$(git -c safe.directory='*' -C "$src" rev-parse --show-toplevel 2>/dev/null) ||
  skip "$src is not a git checkout: there is no committed tree to clone"
[ "$(realpath "$top")" = "$(realpath "$src")" ] ||
  skip "$src is not the top of a git checkout (it lies inside $top)"
commit=$(git -c safe.directory='*' -C "$src" rev-parse HEAD)
if ! probe=$("$suite_labrun" -- /bin/true 2>&1); then
  case "$probe" in
    lab:*) skip "${probe%%$'\n'*}" ;;
    *) fail "labrun cannot run a program in a lab: $probe" ;;
  esac
fi

uid=$(id -u "$user")
gid=$(id -g "$user")
as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups --inh-caps=-all)
work=$(mktemp -d /tmp/corvane-front-door.XXXXXX)
chmod 755 "$work"
home=$work/home
tree=$home/corvane
sessions=()
labruns=()
xvfb=
# shellcheck disable=SC2317  # called by the EXIT trap
cleanup() {
  local s p ns
  for s in "${sessions[@]}"; do
    kill -TERM -- "-$s" 2>/dev/null
  done
  for _ in $(seq 50); do
    [ -n "$(for s in "${sessions[@]}"; do session_members "$s"; done; clone_processes)" ] || break
    sleep 0.1
  done
  for s in "${sessions[@]}"; do
    for p in $(session_members "$s"); do kill -KILL "$p" 2>/dev/null; done
  done
  for p in $(clone_processes); do kill -KILL "$p" 2>/dev/null; done
  for p in "${labruns[@]}"; do
    for ns in $(lab_namespaces "$p"); do ip netns del "$ns" 2>/dev/null; done
  done
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The processes of session SID (a script run started here with setsid).
# (The fields of /proc/PID/stat after the command name in parentheses: state, ppid, pgrp, session.)
session_members() {
  cat /proc/[0-9]*/stat 2>/dev/null |
    awk -v sid="$1" '{ pid = $1; sub(/^.*\) /, ""); if ($4 == sid) print pid }'
}
# The processes that run a program of the clone (built there, so under $work).
clone_processes() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$work/*" 2>/dev/null | cut -d/ -f3
}
# The network namespaces of the lab that labrun PID made (the lab names them cvlab-PID-...).
lab_namespaces() {
  ip netns list 2>/dev/null | awk -v p="cvlab-$1-" 'index($1, p) == 1 {print $1}'
}
# The clone's program NAME, from the list CMake writes into its build.
program() {
  sed -n "s|^$1=||p" "$tree/build/release/programs.txt" 2>/dev/null
}
# "WINDOW PID TITLE" of each viewable top-level window whose process runs the program EXE.
windows_of() {
  local w pid name
  for w in $(DISPLAY=$display xwininfo -root -children 2>/dev/null |
             awk '$1 ~ /^0x/ {print $1}'); do
    pid=$(DISPLAY=$display xprop -id "$w" _NET_WM_PID 2>/dev/null |
          sed -n 's/^_NET_WM_PID(CARDINAL) = //p')
    if [ -z "$pid" ] || [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$1" ]; then
      continue
    fi
    DISPLAY=$display xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    name=$(DISPLAY=$display xprop -id "$w" _NET_WM_NAME 2>/dev/null |
           sed -n 's/^_NET_WM_NAME([A-Z0-9_]*) = //p')
    echo "$w $pid $name"
  done
}
# Starts CMD... in a session of its own (its own terminal's process group, as a shell gives a
# command), output to LOG; sets $leader. A command that this script puts in the background
# ignores SIGINT (a shell without job control does that); in a terminal it does not, so env
# gives it the default action back.
start_session() {
  local log=$1
  shift
  setsid env --default-signal=INT,QUIT "$@" </dev/null >"$log" 2>&1 &
  leader=$!
  sessions+=("$leader")
}
# wait_window NAME EXE LOG SECONDS: waits until a window of the program EXE appears (with EXE
# empty: the clone's program NAME as its programs.txt names it); sets $window, $pid and $title;
# fails when the run started in $leader ends first or the time is over.
wait_window() {
  local name=$1 exe=$2 log=$3 deadline=$(( $(date +%s) + $4 )) found status
  while :; do
    # The program's path from the clone's programs.txt, once its build is configured.
    [ -n "$exe" ] || exe=$(realpath -e "$(program "$name")" 2>/dev/null)
    if [ -n "$exe" ] && found=$(windows_of "$exe" | head -1) && [ -n "$found" ]; then
      read -r window pid title <<<"$found"
      return 0
    fi
    if ! kill -0 "$leader" 2>/dev/null; then
      wait "$leader"
      status=$?
      echo "--- last lines of its output:"; tail -40 "$log"
      fail "it ended (exit $status) before a window of $name appeared"
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "--- last lines of its output:"; tail -40 "$log"
      fail "no window of $name appeared within $4 s"
    fi
    sleep 0.5
  done
}
# check_process NAME: the window's process ($pid) runs as $user, in a network namespace
# other than this one (the lab's).
check_process() {
  local ids
  ids=$(awk '/^Uid:/ {print $2, $3, $4, $5}' "/proc/$pid/status")
  [ "$ids" = "$uid $uid $uid $uid" ] || fail "$1 (pid $pid) runs with uids $ids, not as $user ($uid)"
  [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] ||
    fail "$1 (pid $pid) runs in this machine's network namespace, not in a lab"
  say "$1: window $window ${title:-(no title)} (pid $pid, uid $uid = $user, in a lab namespace)"
}
# ctrl_c NAME: SIGINT to the run's process group, as Ctrl-C in its terminal; it must end within
# 30 s, leaving no process of its session or of the clone and no namespace of labrun PIDS...
ctrl_c() {
  local name=$1 left status
  shift
  kill -INT -- "-$leader"
  for _ in $(seq 300); do
    kill -0 "$leader" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$leader" 2>/dev/null && fail "$name did not end within 30 s of Ctrl-C"
  wait "$leader"
  status=$?
  # Its children (the lab's simulators) end with labrun; give them a moment.
  for _ in $(seq 50); do
    left="$(session_members "$leader") $(clone_processes)"
    [ -z "${left// /}" ] && break
    sleep 0.1
  done
  [ -z "${left// /}" ] || fail "after Ctrl-C, processes of $name are left: $(for p in $left; do
    echo -n "$p ($(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)) "; done)"
  for p in "$@"; do
    left=$(lab_namespaces "$p")
    [ -z "$left" ] || fail "after Ctrl-C, namespaces of $name are left: $left"
  done
  say "$name: ended by Ctrl-C (exit $status), no process and no namespace left"
}

# The clone, as the user's own: cloned by root from the checkout, every file (no hard link into
# the source's objects) given to the user.
say "cloning $src at $commit into $tree"
mkdir -p "$home"
git -c safe.directory='*' clone -q --no-hardlinks "$src" "$tree" ||
  fail "git clone $src failed"
[ "$(git -C "$tree" rev-parse HEAD)" = "$commit" ] || fail "the clone is not at $commit"
if [ -n "$(git -c safe.directory='*' -C "$src" status --porcelain --untracked-files=no)" ]; then
  say "note: $src has uncommitted changes; the test runs the committed tree"
fi
mkdir -m 700 "$home/runtime"
chown -R "$uid:$gid" "$home"
chmod 700 "$home"
"${as_user[@]}" env -i PATH=/usr/bin:/bin "$tree/scripts/deps" >"$work/deps.log" 2>&1 ||
  skip "packages are missing ($(tail -1 "$work/deps.log" | sed 's/^ *//')); scripts/deps as root installs them"

# The display: Xvfb as the user; it writes its display number to the descriptor given.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix
"${as_user[@]}" env -i PATH=/usr/bin:/bin HOME="$home" Xvfb -displayfd 3 -nolisten tcp -noreset \
  -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/display" ] || skip "Xvfb did not start ($(tail -1 "$work/xvfb.log" 2>/dev/null))"
display=:$(head -1 "$work/display")
say "Xvfb on $display; the scripts run as $user, build jobs $jobs"

user_env=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user"
          SHELL=/bin/sh LANG=C.UTF-8 DISPLAY="$display" XDG_RUNTIME_DIR="$home/runtime"
          CORVANE_JOBS="$jobs")
# What sudo leaves a command (env_reset): its own PATH, root's HOME and names, the display, and
# who called it.
sudo_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
          USER=root LOGNAME=root SHELL=/bin/bash LANG=C.UTF-8 DISPLAY="$display"
          SUDO_USER="$user" SUDO_UID="$uid" SUDO_GID="$gid" CORVANE_JOBS="$jobs")

# 1. scripts/start as the user, in a lab where devsim answers as 3 devices.
say "1. scripts/start as $user in a lab network (builds devscout in the clone first)"
began=$(date +%s)
start_session "$work/start.log" "$suite_labrun" --devsim "--count 3" -- \
  "${as_user[@]}" "${user_env[@]}" "$tree/scripts/start"
suite_lab=$leader
labruns+=("$suite_lab")
wait_window devscout "" "$work/start.log" "$cold_wait"
say "scripts/start: the window appeared $(( $(date +%s) - began )) s after the start"
[ "$title" = '"Corvane Device Discovery"' ] || fail "the window's title is $title, not devscout's"
check_process devscout
# devsim's request log, in the lab's directory (/tmp/cvlab-<labrun pid>-*): a query it answered.
for _ in $(seq 100); do
  grep -qs '"answered":[1-9]' /tmp/cvlab-"$suite_lab"-*/*-devsim-log.jsonl && break
  sleep 0.1
done
grep -qs '"answered":[1-9]' /tmp/cvlab-"$suite_lab"-*/*-devsim-log.jsonl ||
  fail "devsim saw no query that it answered within 10 s of the window"
say "devsim: $(cat /tmp/cvlab-"$suite_lab"-*/*-devsim-log.jsonl | grep -c '"ok":true')" \
    "query(ies) so far, the first:" \
    "$(grep -hm1 '"ok":true' /tmp/cvlab-"$suite_lab"-*/*-devsim-log.jsonl)"
[ "$(windows_of "$(realpath "/proc/$pid/exe")" | wc -l)" -eq 1 ] ||
  fail "devscout shows more than its main window: $(windows_of "$(realpath "/proc/$pid/exe")")"
ctrl_c "scripts/start" "$suite_lab"
# What labrun says at the end: devsim's own count.
summary=$(grep -m1 '^devsim: received' "$work/start.log")
[[ "$summary" =~ received\ [1-9][0-9]*\ datagrams,\ sent\ [1-9] ]] ||
  fail "labrun's closing line is not one of a devsim that received and answered: ${summary:-none}"
say "$summary"

# 2. and 3.: the demos as sudo runs them, from the clone's top (where the user types them).
cd "$tree" || fail "cannot enter $tree"
step=2
for demo in demo demo-netprep; do
  if [ "$demo" = demo ]; then
    name="scripts/demo"; args=(); exe_name=devscout
  else
    name="scripts/demo netprep"; args=(netprep); exe_name=netprep-host
  fi
  say "$step. sudo $name, for $user (builds what it needs in the clone)"
  step=$(( step + 1 ))
  began=$(date +%s)
  start_session "$work/$demo.log" "${sudo_env[@]}" "$tree/scripts/demo" "${args[@]}"
  wait_window "$exe_name" "" "$work/$demo.log" "$warm_wait"
  say "$name: the window appeared $(( $(date +%s) - began )) s after the start"
  check_process "$exe_name"
  # The clone's labrun (run by the demo as root) and the namespaces it made.
  lab_exe=$(realpath "$(program labrun)")
  demo_lab=
  for p in $(clone_processes); do
    [ "$(readlink "/proc/$p/exe")" = "$lab_exe" ] && demo_lab=$p
  done
  [ -n "$demo_lab" ] || fail "$name runs no labrun of the clone"
  labruns+=("$demo_lab")
  [ -n "$(lab_namespaces "$demo_lab")" ] || fail "the demo's labrun ($demo_lab) made no namespace"
  say "$name: labrun $demo_lab with namespaces $(lab_namespaces "$demo_lab" | tr '\n' ' ')"
  ctrl_c "$name" "$demo_lab"
  echo "--- $name printed:"
  grep -v '^\[[0-9]*/[0-9]*\]' "$work/$demo.log" | tail -15
done
say "all three passed"
