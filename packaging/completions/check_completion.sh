#!/usr/bin/env bash
# Installs one package component into a scratch prefix and completes the program's command
# lines there as the shells do when a user presses Tab. bash: bash-completion finds the installed
# file by the command's name (XDG_DATA_DIRS), the completion function runs on COMP_WORDS split
# the way bash splits them (at '=' and ':' too). zsh: an interactive zsh with compinit and the
# installed function directory types the same lines on a pseudo-terminal (complete_zsh.zsh).
# The commands and options they must offer come from the program's own --help and the --help of
# each of its commands (which send nothing), so the completions cannot fall behind the program
# or offer what it does not take.
#   check_completion.sh --program PATH --name NAME --build-dir DIR --component COMPONENT
#                       [--cmake CMAKE] [--globals-follow-command] [--file-option OPTION]...
#   --globals-follow-command  the program's own options are taken after the command as well
#   --file-option             an option whose value is a file name
# Exit 77 (skipped) without bash-completion; without zsh only bash's is checked.
set -euo pipefail
program='' name='' build='' component='' follow=0 cmake=cmake
file_options=()
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --component) component=$2; shift 2 ;;
    --globals-follow-command) follow=1; shift ;;
    --file-option) file_options+=("$2"); shift 2 ;;
    *) echo "check_completion: unknown argument $1" >&2; exit 2 ;;
  esac
done
loader=/usr/share/bash-completion/bash_completion
if [ ! -f "$loader" ]; then
  echo "check_completion: bash-completion is not installed (scripts/deps); skipped" >&2
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --component "$component" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; echo "check_completion: cmake --install failed" >&2; exit 1; }
for f in "share/bash-completion/completions/$name" "share/zsh/vendor-completions/_$name"; do
  [ -f "$prefix/$f" ] || { echo "check_completion: the component $component has no $f" >&2; exit 1; }
done

# What --help shows. An option line is "  [-x,]--name[ TYPE]   description": a TYPE after a
# single space means the option takes a value.
help_options() {  # prints "--name value" or "--name flag"
  awk '/^[A-Z][A-Za-z]*:$/ { section = $0; next }
       /^$/ { section = "" }
       section == "Options:" && /^  -/ {
         kind = ($0 ~ /^  [^ ]+ [A-Z]/) ? "value" : "flag"
         n = split($1, names, ",")
         for (i = 1; i <= n; i++) if (names[i] ~ /^--/) print names[i], kind
       }'
}
help_commands() {
  awk '/^[A-Z][A-Za-z]*:$/ { section = $0; next }
       /^$/ { section = "" }
       section == "Subcommands:" && /^  [a-z]/ { print $1 }'
}
"$program" --help >"$work/help" 2>&1 || { cat "$work/help" >&2; exit 1; }
mapfile -t commands < <(help_commands <"$work/help")
help_options <"$work/help" >"$work/options"
for c in "${commands[@]}"; do
  "$program" "$c" --help >"$work/help.$c" 2>&1 || { cat "$work/help.$c" >&2; exit 1; }
  help_options <"$work/help.$c" >"$work/options.$c"
done
words_of() { cut -d' ' -f1 "$@" | sort -u | tr '\n' ' ' | sed 's/ $//'; }
of_kind() { awk -v k="$2" '$2 == k { print $1 }' "$1"; }
is_file_option() {
  local o
  for o in "${file_options[@]}"; do [ "$o" = "$1" ] && return 0; done
  return 1
}

# The cases: a command line up to the cursor, and the sorted words the completion must offer.
# A value is completed with nothing but the file in the working directory for a file option;
# a value with ':' (a MAC address) is one word to the program.
# zsh offers no option a second time (the third word of add, when given, is what zsh offers).
lines=() wants=() zwants=()
add() { lines+=("$1"); wants+=("$2"); zwants+=("${3-$2}"); }
without() { tr ' ' '\n' <<<"$1" | grep -vx -- "$2" | tr '\n' ' ' | sed 's/ $//'; }
value_of() { if is_file_option "$1"; then echo fw.bin; fi; }
top_options=$(words_of "$work/options")
command_list=$(printf '%s\n' "${commands[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
if [ ${#commands[@]} -gt 0 ]; then
  add "$name " "$command_list"
  add "$name -" "$top_options"
  for o in $(of_kind "$work/options" value); do
    add "$name $o " "$(value_of "$o")"
    add "$name $o=" "$(value_of "$o")"
    add "$name $o 02:5C:3A:00:00:01 " "$command_list"
  done
  for o in $(of_kind "$work/options" flag); do
    add "$name $o " "$command_list"
  done
  for c in "${commands[@]}"; do
    expect=$work/options.$c
    [ "$follow" -eq 1 ] && expect="$work/options $work/options.$c"
    # shellcheck disable=SC2086
    all=$(words_of $expect)
    add "$name $c -" "$all"
    add "$name $c --" "$all"
    # shellcheck disable=SC2086
    for o in $(awk '$2 == "value" { print $1 }' $expect | sort -u); do
      add "$name $c $o " "$(value_of "$o")"
      add "$name $c $o=" "$(value_of "$o")"
      add "$name $c $o 02:5C:3A:00:00:01 -" "$all" "$(without "$all" "$o")"
    done
  done
else
  add "$name " "$top_options"
  add "$name -" "$top_options"
  for o in $(of_kind "$work/options" value); do
    add "$name $o " "$(value_of "$o")"
    add "$name $o=" "$(value_of "$o")"
    add "$name $o 127.0.0.1:9362 -" "$top_options" "$(without "$top_options" "$o")"
  done
fi
# Values and prefixes of the program's own.
case $name in
  ddtool)
    add "ddtool d" "discover doctor"
    add "ddtool set-dhcp 02:5C:3A:00:00:01 " "off on"
    add "ddtool --json set-dhcp --signature CRVN 02:5C:3A:00:00:01 o" "off on"
    # Both arguments given: bash offers nothing, zsh the options left.
    add "ddtool set-dhcp 02:5C:3A:00:00:01 on " "" \
        "--ask-password --empty-password --help --json --password-file --signature --version"
    add "ddtool set-static --f" "--force"
    ;;
  netprep-cli)
    add "netprep-cli firmware --mac 02:5C:3A:00:00:01 --f" "--file"
    add "netprep-cli firmware --file f" "fw.bin"
    ;;
  corvane-agent)
    add "corvane-agent --max" "--max-devices"
    ;;
esac

# One bash for all cases, as a user's: bash-completion loads the installed file on first use.
mkdir "$work/cwd"
: >"$work/cwd/fw.bin"
printf '%s\n' "${lines[@]}" >"$work/lines"
# shellcheck disable=SC2016
(cd "$work/cwd" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" \
   XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$work/none" \
   bash --norc --noprofile -c '
  source "$1"
  name=$2
  _completion_loader "$name" >/dev/null 2>&1 || true
  spec=$(complete -p "$name" 2>/dev/null) || { echo "no completion for $name" >&2; exit 1; }
  fn=${spec#* -F }
  fn=${fn%% *}
  while IFS= read -r line; do
    # Split as bash does: at blanks, and each "=" or ":" a word of its own.
    COMP_WORDS=()
    word=""
    for ((i = 0; i < ${#line}; i++)); do
      c=${line:i:1}
      case $c in
        " ") [[ -n $word ]] && COMP_WORDS+=("$word"); word="" ;;
        "=" | ":") [[ -n $word ]] && COMP_WORDS+=("$word"); COMP_WORDS+=("$c"); word="" ;;
        *) word+=$c ;;
      esac
    done
    if [[ -n $word ]]; then COMP_WORDS+=("$word"); elif [[ $line == *" " ]]; then COMP_WORDS+=(""); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$fn" "$name" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sed "/^$/d" | sort -u | tr "\n" " " | sed "s/ $//"
    echo
  done <"$3"
' _ "$loader" "$name" "$work/lines") >"$work/got" 2>"$work/err" ||
  { cat "$work/err" >&2; echo "check_completion: bash failed" >&2; exit 1; }

mapfile -t got <"$work/got"
failed=0
for i in "${!lines[@]}"; do
  if [ "${got[i]-}" != "${wants[i]}" ]; then
    echo "'${lines[i]}<Tab>': offers '${got[i]-}', expected '${wants[i]}'" >&2
    failed=1
  fi
done

# zsh, with the same lines typed and Tab, offers the same words (the single-dash -h aside, and
# an option already given).
zsh_note="zsh not installed: its completion not checked"
if command -v zsh >/dev/null; then
  (cd "$work/cwd" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" TERM=dumb \
     zsh -f "$(dirname "$0")/complete_zsh.zsh" "$prefix/share/zsh/vendor-completions" \
         "$work/zsh.out" "$work/lines") ||
    { echo "check_completion: zsh's completion did not run" >&2; exit 1; }
  zgot=()
  block=()
  while IFS= read -r w; do
    if [ "$w" = --end-- ]; then
      zgot+=("$(printf '%s\n' "${block[@]}" | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//')")
      block=()
    elif [[ $w != -[!-]* ]]; then
      block+=("$w")
    fi
  done <"$work/zsh.out"
  for i in "${!lines[@]}"; do
    if [ "${zgot[i]-}" != "${zwants[i]}" ]; then
      echo "zsh: '${lines[i]}<Tab>': offers '${zgot[i]-}', expected '${zwants[i]}'" >&2
      failed=1
    fi
  done
  zsh_note="zsh offers the same"
fi
[ "$failed" -eq 0 ] || exit 1
echo "$name: ${#lines[@]} command lines complete in bash as --help says (${#commands[@]} commands); $zsh_note"
