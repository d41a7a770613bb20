#!/usr/bin/env bash
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016

# Suspends the real binary in a job-control shell in tmux, with Ctrl+Z from
# the page view and from outside: the shell gets a cooked terminal back, and
# `fg` brings raw mode, the whole frame and the editor's state back. Also a SIGSTOP (no handler runs) and a suspend in the middle of
# a rebuild, which finishes whole after the continue.
set -u
HE=$(realpath "${1:?usage: suspend.sh /path/to/he}")
PANE_TIMEOUT=10
REBUILD_MIB=512  # long enough a rebuild to stop it in the middle, also under load
E2E_NAME=suspend
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

process_state() { cut -d' ' -f3 "/proc/$he_pid/stat" 2>/dev/null; }
wait_state() {
  local state=$1 what=$2 deadline=$((SECONDS + PANE_TIMEOUT))
  until [[ $(process_state) == "$state" ]]; do
    ((SECONDS < deadline)) || fail "$what: he is in state '$(process_state)', not $state"
    sleep 0.02
  done
}

# The cursor shown and autowrap on ("11"), as a shell expects them; he runs
# with both off ("00").
cursor_and_wrap() { tm display-message -p -t "$SESSION" '#{cursor_flag}#{wrap_flag}'; }

# The shell has the terminal, in its normal modes.
expect_shell_cooked() {
  local what=$1
  wait_for '^\[1\]\+ +Stopped' "$what: job stopped"
  wait_for '^\$ ?$' "$what: shell prompt"
  [[ $(cursor_and_wrap) == 11 ]] || fail "$what: cursor and autowrap flags are $(cursor_and_wrap)"
  type_line 'echo "modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
  wait_for '^\$ echo "modes=' "$what: the typed command echoes"
  wait_for '^modes=3$' "$what: icanon echo isig"
}

# After fg: the whole frame again, nothing of the shell's lines, keys raw.
expect_frame_back() {
  local what=$1 first_line=$2 next_line=${3:-00000000200}
  wait_for '^ he 1' "$what: title row after fg"
  wait_for "^ $first_line  " "$what: first page line after fg"
  wait_for '^i: invoer adres│.*Esc: Stoppen$' "$what: legend after fg"
  screen | grep -Eq 'Stopped|modes=|^\$' && fail "$what: the shell's lines are still on screen"
  [[ $(row 4) == " $first_line  "* ]] || fail "$what: row 4 is '$(row 4)'"
  [[ $(cursor_and_wrap) == 00 ]] || fail "$what: cursor and autowrap flags are $(cursor_and_wrap)"
  # One key, no Enter: only raw mode lets it through at once.
  tm send-keys -t "$SESSION" PgDn
  wait_for "^ $next_line  " "$what: Page Down after fg"
}

expect_clean_exit() {
  local what=$1
  tm send-keys -t "$SESSION" Escape
  wait_for '^\$ ?$' "$what: shell prompt after Escape"
  he_pid=
  type_line 'echo "rc=$? modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
  wait_for '^rc=0 modes=3$' "$what: exit code 0 and icanon echo isig"
}

head -c 4096 /dev/urandom >"$WORK/small.bin"

# --- SIGTSTP from outside: restored, stopped, and back on fg ---
start_he small.bin
kill -TSTP "$he_pid"
wait_state T "SIGTSTP"
expect_shell_cooked "SIGTSTP"
type_line fg
expect_frame_back "SIGTSTP" 00000000000
expect_clean_exit "SIGTSTP"

# --- Ctrl+Z in the page view: the same stop, from the second page ---
start_he small.bin
tm send-keys -t "$SESSION" PgDn
wait_for '^ 00000000200  ' "Ctrl+Z: the second page"
tm send-keys -t "$SESSION" C-z
wait_state T "Ctrl+Z"
expect_shell_cooked "Ctrl+Z"
type_line fg
expect_frame_back "Ctrl+Z" 00000000200 00000000400
expect_clean_exit "Ctrl+Z"

# --- Ctrl+Z in edit mode's character field types byte 26 ---
start_he small.bin
tm send-keys -t "$SESSION" e Tab C-z Enter
wait_for '^ 00000000000  1A ' "Ctrl+Z in edit mode: byte 1A on the page"
[[ $(process_state) != T ]] || fail "Ctrl+Z in edit mode stopped he"
expect_clean_exit "Ctrl+Z in edit mode"

# --- SIGSTOP: nothing runs before the stop; the continue still brings raw mode back ---
start_he small.bin
kill -STOP "$he_pid"
wait_state T "SIGSTOP"
wait_for '^\[1\]\+ +Stopped' "SIGSTOP: job stopped"
type_line fg
expect_frame_back "SIGSTOP" 00000000000
expect_clean_exit "SIGSTOP"

skip_without_room_for_big_files "SIGTSTP during a rebuild (after the other cases passed)"

# --- SIGTSTP during a rebuild: it waits, stopped, and finishes whole after fg ---
head -c 1M /dev/urandom >"$WORK/block"
for ((i = 0; i < REBUILD_MIB; i++)); do cat "$WORK/block"; done >"$WORK/big.bin"
new_length=$((REBUILD_MIB * 1024 * 1024 - 1))
start_he big.bin
tm send-keys -t "$SESSION" v
wait_for 'verwijderen:' "delete question"
tm send-keys -t "$SESSION" 1 Enter
deadline=$((SECONDS + PANE_TIMEOUT))
until rebuilding; do
  ((SECONDS < deadline)) || fail "the rebuild did not start"
  sleep 0.005
done
kill -TSTP "$he_pid"
wait_state T "SIGTSTP during the rebuild"
rebuilding || fail "the rebuild ended before the stop (too little data?)"
expect_shell_cooked "SIGTSTP during the rebuild"
rebuilding || fail "the rebuild went on while stopped"
type_line fg
# The rest of the rebuild, its flush of 512 MiB included, on a disk other
# work may be filling: up to a minute rather than a screen's ten seconds.
PANE_TIMEOUT=60 wait_for "^ +$new_length bytes" "the new length after fg"
temporary_left && fail "a temporary file left behind after the rebuild"
[[ $(stat -c %s "$WORK/big.bin") == "$new_length" ]] || fail "big.bin has the wrong length"
tail -c +2 "$WORK/block" | cmp -s -n $((1024 * 1024 - 1)) - "$WORK/big.bin" ||
  fail "big.bin does not start with the old second byte"
expect_frame_back "SIGTSTP during the rebuild" 00000000000
expect_clean_exit "SIGTSTP during the rebuild"
echo "suspend: ok"
