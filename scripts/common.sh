# Sourced by the scripts (not run): the cap on build jobs, where the programs of a build are, and
# what a run through sudo does with the files of the user's tree.
#
# Build and test jobs: CORVANE_JOBS, or the number of cores but at most 4 (a build of every
# target with one job per core can take all the memory of a small machine).
corvane_jobs=${CORVANE_JOBS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}
case "$corvane_jobs" in
  ''|*[!0-9]*|0) echo "CORVANE_JOBS must be a positive number, not '$corvane_jobs'" >&2; exit 2 ;;
esac
corvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# corvane_program PRESET NAME: the full path of program NAME in the build of PRESET
# (build/PRESET), as CMake wrote it into that build's programs.txt (cmake/Programs.cmake) when it
# configured it; CMake is the one place that knows where the programs land. Fails with a message
# when the build is not configured, has no such program or has not built it yet.
corvane_program() {
  local list="$corvane_root/build/$1/programs.txt" path
  if [ ! -f "$list" ]; then
    echo "$(basename "$0"): $list is missing; configure that build first: cmake --preset $1" >&2
    return 1
  fi
  path=$(sed -n "s|^$2=||p" "$list")
  if [ -z "$path" ]; then
    echo "$(basename "$0"): the $1 build has no program $2 (see $list)" >&2
    return 1
  fi
  if [ ! -x "$path" ]; then
    echo "$(basename "$0"): $path is not built; build it: cmake --build --preset $1 --target $2" >&2
    return 1
  fi
  printf '%s\n' "$path"
}

# The user who called sudo, when this runs as root through sudo for someone else; empty
# otherwise.
corvane_sudo_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
     [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
    echo "$SUDO_USER"
  fi
}

# corvane_user_command --keep-environment|--session: sets the array corvane_user_cmd to the
# command that runs a program as the user who called sudo (their uid, gid and groups, their HOME,
# USER and LOGNAME); empty when this does not run through sudo for someone else, so the program
# runs as it is. --keep-environment keeps the rest of the environment (builds: PATH,
# CORVANE_JOBS, compiler launchers); --session, for a desktop program, starts it with a clean
# environment: PATH, the display (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, else the user's
# ~/.Xauthority), the user's runtime directory /run/user/<uid>, LANG and QT_QPA_PLATFORM. The
# command begins with a program's full path (setpriv), so it also works after `labrun --` and
# `ip netns exec NS`:
#   corvane_user_command --session; exec "${corvane_user_cmd[@]}" PROGRAM ARGS...
corvane_user_command() {
  corvane_user_cmd=()
  local user uid home v
  user=$(corvane_sudo_user)
  if [ -z "$user" ]; then
    return 0
  fi
  uid=$(id -u "$user")
  home=$(getent passwd "$user" | cut -d: -f6)
  corvane_user_cmd=("$(command -v setpriv)" --reuid="$uid" --regid="$(id -g "$user")"
                    --init-groups -- "$(command -v env)")
  if [ "$1" = --session ]; then
    corvane_user_cmd+=(-i PATH=/usr/local/bin:/usr/bin:/bin)
    for v in DISPLAY WAYLAND_DISPLAY XAUTHORITY LANG QT_QPA_PLATFORM; do
      if [ -n "${!v:-}" ]; then
        corvane_user_cmd+=("$v=${!v}")
      fi
    done
    if [ -z "${XAUTHORITY:-}" ] && [ -f "$home/.Xauthority" ]; then
      corvane_user_cmd+=("XAUTHORITY=$home/.Xauthority")
    fi
    if [ -d "/run/user/$uid" ]; then
      corvane_user_cmd+=("XDG_RUNTIME_DIR=/run/user/$uid")
    fi
  fi
  corvane_user_cmd+=("HOME=$home" "USER=$user" "LOGNAME=$user")
}

# corvane_as_user CMD...: CMD as the user who called sudo (builds write the user's tree as the
# user), as it is otherwise.
corvane_as_user() {
  local corvane_user_cmd
  corvane_user_command --keep-environment
  "${corvane_user_cmd[@]}" "$@"
}

# corvane_give_back: every file of the tree that root owns goes to the user who called sudo
# (tests and packaging that need root write build directories); nothing happens outside sudo
# or when the tree itself is not that user's.
corvane_give_back() {
  [ -n "$(corvane_sudo_user)" ] || return 0
  [ "$(stat -c %u "$corvane_root")" = "$SUDO_UID" ] || return 0
  find "$corvane_root" -xdev -user 0 -exec chown -h "$SUDO_UID:$SUDO_GID" {} + 2>/dev/null || true
}
