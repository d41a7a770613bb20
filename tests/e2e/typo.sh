#!/usr/bin/env bash
# Runs the real binary in tmux on names that do not exist: the file it makes
# goes again when it is left empty, after Escape, after Ctrl+C and after a
# signal from outside, unless another program holds it open; a file with
# bytes written by F2 stays.
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016
set -u
HE=$(realpath "${1:?usage: typo.sh /path/to/he}")
E2E_NAME=typo
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

expect_gone() {
  local name=$1 what=$2
  wait_for '^\$ ?$' "$what: shell prompt"
  he_pid=
  [[ ! -e $WORK/$name ]] || fail "$what: $name is still there"
}

start_he typo-escape.bin
[[ -e $WORK/typo-escape.bin ]] || fail "the missing file was not made"
tm send-keys -t "$SESSION" Escape
expect_gone typo-escape.bin "Escape"

start_he typo-ctrl-c.bin
tm send-keys -t "$SESSION" C-c
expect_gone typo-ctrl-c.bin "Ctrl+C"

for name in TERM HUP; do
  start_he "typo-$name.bin"
  kill -s "$name" "$he_pid"
  expect_gone "typo-$name.bin" "SIG$name"
done

# Another program holds the made file (a shell's "exec 3>>"): it stays, after
# Escape and after a signal, and what that program writes later is in it.
for way in Escape TERM; do
  start_he "held-$way.bin"
  exec 3>>"$WORK/held-$way.bin"
  if [[ $way == Escape ]]; then tm send-keys -t "$SESSION" Escape; else kill -s TERM "$he_pid"; fi
  wait_for '^\$ ?$' "$way with a holder: shell prompt"
  he_pid=
  [[ -e $WORK/held-$way.bin ]] || { exec 3>&-; fail "$way: a file another program holds is gone"; }
  echo line >&3
  exec 3>&-
  [[ $(cat "$WORK/held-$way.bin") == line ]] || fail "$way: the holder's line is not in the file"
done

# o leaves the first file: it goes at once, the second at the end.
start_he typo-first.bin
tm send-keys -t "$SESSION" o
type_line typo-second.bin
wait_for 'typo-second\.bin' "name bar after o"
[[ ! -e $WORK/typo-first.bin ]] || fail "o: the file left is still there"
tm send-keys -t "$SESSION" Escape
expect_gone typo-second.bin "Escape after o"

start_he written.bin
tm send-keys -t "$SESSION" e
tm send-keys -t "$SESSION" 4 1 Enter
wait_for '^ 00000000000  41 ' "edited byte on the page"
tm send-keys -t "$SESSION" F2
wait_for 'Shift-J en daarna Shift-A\.' "confirmation box"
tm send-keys -t "$SESSION" J
deadline=$((SECONDS + PANE_TIMEOUT))
until tm capture-pane -e -p -t "$SESSION" | sed -n 20p | grep -q $'\e\\[93mShift-J'; do
  ((SECONDS < deadline)) || fail "Shift-J not marked"
  sleep 0.1
done
tm send-keys -t "$SESSION" A
wait_for '^ +1 bytes' "size after F2"
tm send-keys -t "$SESSION" Escape
wait_for '^\$ ?$' "shell prompt after F2"
[[ $(head -c 1 "$WORK/written.bin") == A ]] || fail "the written file is gone or changed"
echo "typo: ok"
