#!/usr/bin/env bash
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016

# Every signal whose default ends the process, sent to the real binary in
# tmux, ends it with the usual status and a shell that gets its terminal back:
# cooked settings, the cursor shown, autowrap on. SIGPIPE and SIGXFSZ end
# nothing: he goes on and quits on Escape.
set -u
HE=$(realpath "${1:?usage: fatal_signals.sh /path/to/he}")
E2E_NAME=fatal
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# The cursor shown and autowrap on ("11"), as a shell expects them.
cursor_and_wrap() { tm display-message -p -t "$SESSION" '#{cursor_flag}#{wrap_flag}'; }

expect_shell_back() {
  local code=$1 what=$2
  wait_for '^\$ ?$' "$what: shell prompt"
  he_pid=
  [[ $(cursor_and_wrap) == 11 ]] || fail "$what: cursor and autowrap flags are $(cursor_and_wrap)"
  type_line 'echo "rc=$? modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
  wait_for "^rc=$code modes=3$" "$what: exit code $code and icanon echo isig"
}

pattern_fixture "$WORK/fixture.bin" 1000

for name in USR1 USR2 ALRM XCPU VTALRM PROF TRAP SYS STKFLT PWR IO RTMIN RTMAX TERM HUP QUIT; do
  start_he fixture.bin
  number=$(kill -l "$name")
  kill -s "$name" "$he_pid"
  expect_shell_back $((128 + number)) "SIG$name"
done

for name in PIPE XFSZ; do
  start_he fixture.bin
  kill -s "$name" "$he_pid"
  tm send-keys -t "$SESSION" PgDn
  wait_for '^ 00000000200  ' "SIG$name: he goes on"
  tm send-keys -t "$SESSION" Escape
  expect_shell_back 0 "SIG$name: Escape afterwards"
done
echo "fatal signals: ok"
