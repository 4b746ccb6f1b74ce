# Sourced by the scripts (not run): the cap on build jobs and what a run through sudo does with
# the files of the user's tree.
#
# Build and test jobs: CORVANE_JOBS, or the number of cores but at most 4 (a build of every
# target with one job per core can take all the memory of a small machine).
corvane_jobs=${CORVANE_JOBS:-$(( $(nproc) > 4 ? 4 : $(nproc) ))}
case "$corvane_jobs" in
  ''|*[!0-9]*|0) echo "CORVANE_JOBS must be a positive number, not '$corvane_jobs'" >&2; exit 2 ;;
esac
corvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The user who called sudo, when this runs as root through sudo for someone else; empty
# otherwise.
corvane_sudo_user() {
  if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
     [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
    echo "$SUDO_USER"
  fi
}

# corvane_as_user CMD...: CMD as the user who called sudo (builds write the user's tree as the
# user), as it is otherwise.
corvane_as_user() {
  local user
  user=$(corvane_sudo_user)
  if [ -n "$user" ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# corvane_give_back: every file of the tree that root owns goes to the user who called sudo
# (tests and packaging that need root write build directories); nothing happens outside sudo
# or when the tree itself is not that user's.
corvane_give_back() {
  [ -n "$(corvane_sudo_user)" ] || return 0
  [ "$(stat -c %u "$corvane_root")" = "$SUDO_UID" ] || return 0
  find "$corvane_root" -xdev -user 0 -exec chown -h "$SUDO_UID:$SUDO_GID" {} + 2>/dev/null || true
}
