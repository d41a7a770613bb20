#!/usr/bin/env bash
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016

# The real binary in a window smaller than its screen: the notice says that
# only Esc and Ctrl+C work, keys typed under it are dropped (not replayed
# once the window is large enough), and Esc and Ctrl+C end the program.
set -u
HE=$(realpath "${1:?usage: small_window.sh /path/to/he}")
E2E_NAME=small
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

resize() { tm resize-window -t "$SESSION" -x "$1" -y "$2"; }

# he in a fresh shell in a 60 x 20 window, showing the notice.
start_small() {
  start_shell
  resize 60 20
  rm -f "$WORK/he.pid"
  type_line "sh -c 'echo \$\$ >he.pid; exec \"\$0\" \"\$1\"' $(printf %q "$HE") fixture.bin"
  wait_for '^Het venster is te klein' "notice in the small window"
  wait_for 'alleen Esc \(stoppen\)$' "the notice names Esc"
  wait_for '^en Ctrl\+C \(meteen stoppen\)\.' "the notice names Ctrl+C"
  he_pid=$(cat "$WORK/he.pid")
}

expect_ended() {
  local code=$1 what=$2
  wait_for '^\$ ?$' "$what: shell prompt"
  he_pid=
  type_line 'echo "rc=$? modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
  wait_for "^rc=$code modes=3$" "$what: exit code $code and icanon echo isig"
}

pattern_fixture "$WORK/fixture.bin" 2000
cp "$WORK/fixture.bin" "$WORK/reference.bin"

# The bytes he has read so far, from any descriptor.
bytes_read() {
  local key value
  while read -r key value; do
    [[ $key == rchar: ]] && echo "$value" && return
  done <"/proc/$he_pid/io"
}

# --- keys typed blind: Page Down, a write-back confirmed, a delete with a count ---
start_small
read_before=$(bytes_read)
tm send-keys -t "$SESSION" PgDn F2 J A v 3 Enter
# The keys reach he and are dropped there, which nothing on screen can show:
# it has read their 12 bytes (ESC [ 6 ~, ESC O Q, J, A, v, 3, CR) when it has
# read that much more, with nothing else to read under the notice.
deadline=$((SECONDS + PANE_TIMEOUT))
until (($(bytes_read) >= read_before + 12)); do
  ((SECONDS < deadline)) || fail "he did not read the keys typed blind"
  sleep 0.01
done
resize 80 43
wait_for 'Esc: Stoppen' "the frame once the window is large enough"
wait_for '^ 00000000000  03 0A 11 ' "still the first page"
screen | grep -Eq 'verwijderen|Shift' && fail "a question came up from keys typed blind"
cmp -s "$WORK/fixture.bin" "$WORK/reference.bin" || fail "the file changed under the notice"
tm send-keys -t "$SESSION" PgDn
wait_for '^ 00000000200  ' "keys act again once the screen shows"

# --- Escape under the notice ends the program as usual ---
resize 60 20
wait_for '^Het venster is te klein' "notice after shrinking"
tm send-keys -t "$SESSION" Escape
expect_ended 0 "Escape under the notice"

# --- Ctrl+C under the notice ends it at once ---
start_small
tm send-keys -t "$SESSION" C-c
expect_ended 130 "Ctrl+C under the notice"
cmp -s "$WORK/fixture.bin" "$WORK/reference.bin" || fail "the file changed"
echo "small window: ok"
