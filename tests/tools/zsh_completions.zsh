#!/usr/bin/env zsh
# Prints, one per line, the words zsh's completion system offers for the command line $2 (the
# cursor at its end), with the completion functions of the folder $1. A real interactive zsh in
# a pseudo-terminal runs compinit and Tab; compadd is wrapped to print the matches it adds.
# Usage: zsh_completions.zsh FOLDER LINE
emulate -L zsh
zmodload zsh/zpty || exit 2
local dir=${1:A} line=$2 out
zpty z zsh -f -i
zpty -w z "PS1=''; RPS1=''; fpath=(${(q)dir} \$fpath)"
zpty -w z 'autoload -U compinit && compinit -u -D'
# Tab completes, then marks the end of the completion on the terminal: the keys that clear the
# line are sent only after it, so they cannot meet a completion still at work.
zpty -w z 'complete-then-mark () { zle complete-word; print -rn -- "<comp""leted>" >/dev/tty }'
zpty -w z 'zle -N complete-then-mark; bindkey "^I" complete-then-mark'
# compsys asks compadd for matches into arrays of its own (-O, -A, -D): those pass through.
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __hits
  builtin compadd -A __hits "$@"
  (( $#__hits )) && print -rl -- "<hit>"${^__hits}
}'
zpty -w z 'print -r -- "<rea""dy>"'
zpty -r z out '*<ready>*' || exit 3
zpty -w -n z "$line"$'\t'
zpty -r z out '*<completed>*' || exit 3
local hits=$out
zpty -w z $'\C-u''print -r -- "<do""ne>"'
zpty -r z out '*<done>*' || exit 3
zpty -d z
print -r -- "${hits//$'\r'/}" | grep -o '<hit>.*' | sed 's/^<hit>//' | sort -u
