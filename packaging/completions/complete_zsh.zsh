# Completes command lines as zsh does when a user presses Tab: an interactive zsh on a
# pseudo-terminal (zpty) with compinit and the completion functions of FUNCTION_DIR types each
# line and Tab; every match the completion offers is written to OUT, each line's followed by
# "--end--", then the line is cleared for the next one.
#   zsh -f complete_zsh.zsh FUNCTION_DIR OUT LINES_FILE
zmodload zsh/zpty zsh/zselect || exit 1
fdir=$1 out=$2 lines=$3
setup=$out.setup
cat >$setup <<SETUP
PS1='' RPROMPT=''
unsetopt beep
fpath=(${(q)fdir} \$fpath)
autoload -Uz compinit && compinit -u -D
zstyle ':completion:*' list-grouped false
# compadd as the completion functions call it, writing down the words that match what is typed
# (calls that only collect matches into an array are passed on as they are).
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then
    builtin compadd "\$@"
    return
  fi
  local -a matches
  builtin compadd -O matches "\$@"
  (( \$#matches )) && print -rl -- "\$matches[@]" >>${(q)out}
  builtin compadd "\$@"
}
_capture_main() { _main_complete; print -r -- '--end--' >>${(q)out} }
zle -C capture complete-word _capture_main
bindkey '^I' capture
print -r -- '--ready--' >>${(q)out}
SETUP
: >$out
zpty z zsh -f -i
zpty -w z "source ${(q)setup}"
# Waits (at most 10 s) until OUT has COUNT lines MARKER, reading what zsh shows meanwhile (a
# terminal nobody reads would stop it once full).
wait_for() {
  local n screen
  for n in {1..1000}; do
    while zpty -r -t z screen 2>/dev/null; do :; done
    (( $(grep -c -x -- $1 $out) >= $2 )) && return 0
    zselect -t 1  # 10 ms
  done
  return 1
}
wait_for --ready-- 1 || { print -u2 "complete_zsh: zsh did not start"; zpty -d z; exit 1 }
: >$out
integer i=0
while IFS= read -r line; do
  (( i++ ))
  zpty -w -n z "$line"$'\t'
  wait_for --end-- $i || { print -u2 "complete_zsh: no completion ended for '$line'"; zpty -d z; exit 1 }
  zpty -w -n z $'\C-u'
done <$lines
zpty -d z
rm -f $setup
