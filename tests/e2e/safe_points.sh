#!/usr/bin/env bash
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016

# Ends the real binary in tmux in the middle of long work: Ctrl+C, a hang-up,
# SIGTERM and SIGHUP during a rebuild leave the file whole (the old or the new
# content, never a mix) and no temporary file behind; Ctrl+C and a
# hang-up during a long search end the program at once. Where the terminal
# survives, it is back in its normal mode.
set -u
HE=$(realpath "${1:?usage: safe_points.sh /path/to/he}")
PANE_TIMEOUT=10
END_TIMEOUT=30    # a rebuild of the big file takes a second or two
PROMPT_END=1.5    # seconds: an interrupted search must end well before it could finish
BLOCK_MIB=768     # the rebuilt file: this many copies of one random MiB
SEARCH_MIB=1536   # the searched file, far longer to scan than PROMPT_END on one core
# The search is linear in the bytes whatever the data, so only many bytes on
# one core make it long: 31 Q then an e, over and over, let through nearly
# every start by any choice of quick filter, so the bit-parallel matcher (the
# slowest way, about 0.6 GB/s) takes them; a run of 127 Q never occurs.
# (Holes are no longer slow: a pattern that cannot match zeros passes them.)
PATTERN=$(printf 'Q%.0s' {1..127})e
E2E_NAME=safe
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# A process that has ended: gone, or a zombie nobody has reaped yet.
ended() { [[ ! -e /proc/$1 ]] || [[ $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) == Z ]]; }
# Microseconds since the epoch. Bash's SECONDS counts whole seconds from the
# shell's start, so a deadline of one of them could come at any moment.
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$((10#$t))"; }
# Waits up to `seconds` (a decimal number) for he to end.
wait_ended() {
  local seconds=$1 what=$2 whole fraction deadline
  whole=${seconds%.*} fraction=${seconds#*.}
  [[ $seconds == *.* ]] || fraction=0
  fraction=${fraction}000000
  deadline=$(($(now_us) + 10#$whole * 1000000 + 10#${fraction:0:6}))
  while ! ended "$he_pid"; do
    (($(now_us) < deadline)) || fail "$what: he still runs after ${seconds}s"
    sleep 0.01
  done
  he_pid=
}

# After he ended in a live pane: its exit code, the terminal modes, an echo.
expect_shell_restored() {
  local code=$1 what=$2
  wait_for '^\$ ?$' "$what: shell prompt"
  type_line 'echo "rc=$? modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
  wait_for '^\$ echo "rc=' "$what: the typed command echoes"
  wait_for "^rc=$code modes=3$" "$what: exit code $code and icanon echo isig"
}

skip_without_room_for_big_files "rebuilds interrupted by signals"

# --- a rebuild (delete the first byte) interrupted four ways ---

head -c 1M /dev/urandom >"$WORK/block" || fail "no random data"
for ((i = 0; i < BLOCK_MIB; i++)); do cat "$WORK/block"; done >"$WORK/reference.bin"
cp "$WORK/reference.bin" "$WORK/big.bin" || fail "no copy of the big file"
removed=0  # big.bin holds reference.bin from this offset on

# The file is the reference minus its first `removed` bytes, or one byte less.
expect_file_whole() {
  local what=$1
  temporary_left && fail "$what: a temporary file left behind"
  if cmp -s -i "0:$((removed + 1))" "$WORK/big.bin" "$WORK/reference.bin"; then
    removed=$((removed + 1))
  elif ! cmp -s -i "0:$removed" "$WORK/big.bin" "$WORK/reference.bin"; then
    fail "$what: big.bin ($(stat -c %s "$WORK/big.bin") bytes) is neither the old nor the new content"
  fi
}

rebuild_then() {
  local stop=$1 what=$2
  start_he big.bin
  tm send-keys -t "$SESSION" v
  wait_for 'verwijderen:' "$what: delete question"
  tm send-keys -t "$SESSION" 1 Enter
  local deadline=$((SECONDS + PANE_TIMEOUT))
  until rebuilding; do
    ((SECONDS < deadline)) || fail "$what: the rebuild did not start"
    sleep 0.005
  done
  $stop
  rebuilding || fail "$what: the rebuild ended before the signal (too little data?)"
  wait_ended "$END_TIMEOUT" "$what"
  expect_file_whole "$what"
}

type_ctrl_c() { tm send-keys -t "$SESSION" C-c; }
hang_up() { tm kill-session -t "$SESSION"; }
send_term() { kill -TERM "$he_pid"; }
send_hup() { kill -HUP "$he_pid"; }

rebuild_then type_ctrl_c "Ctrl+C during the rebuild"
expect_shell_restored 130 "Ctrl+C during the rebuild"
rebuild_then send_term "SIGTERM during the rebuild"
expect_shell_restored 143 "SIGTERM during the rebuild"
rebuild_then send_hup "SIGHUP during the rebuild"
expect_shell_restored 129 "SIGHUP during the rebuild"
rebuild_then hang_up "hang-up during the rebuild"
echo "safe points: rebuilds ok ($removed of 4 deletes done)"
rm -f "$WORK/big.bin" "$WORK/reference.bin"

# --- a search that cannot hit, interrupted two ways ---

if ! command -v taskset >/dev/null; then
  echo "safe points: SKIPPED the search part: no taskset to keep the search on one core"
  exit 0
fi
yes "$(printf 'Q%.0s' {1..31})" | tr '\n' e | head -c "${SEARCH_MIB}M" >"$WORK/slow.bin" ||
  fail "no file to search"
before=$(stat -c '%s %y' "$WORK/slow.bin")
one_cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')

# Starts the search on one core and waits until its progress shows a window
# past the start.
search_then() {
  local stop=$1 what=$2
  rm -f "$WORK/he.pid"
  start_shell
  type_line "sh -c 'echo \$\$ >he.pid; exec taskset -c $one_cpu \"\$0\" \"\$1\"' $(printf %q "$HE") slow.bin"
  wait_for 'Esc: Stoppen' "he on slow.bin"
  he_pid=$(cat "$WORK/he.pid")
  tm send-keys -t "$SESSION" A
  if ! (PANE_TIMEOUT=3 wait_for 'Zoek \(A\):' "search question") >/dev/null 2>&1; then
    echo "safe points: SKIPPED the search part: the search does not ask for a pattern yet"
    exit 0
  fi
  tm send-keys -t "$SESSION" -l "$PATTERN"
  tm send-keys -t "$SESSION" Enter
  wait_for 'hex\. +0*[1-9A-F][0-9A-F]* *$' "$what: search progress"
  $stop
  wait_ended "$PROMPT_END" "$what"
  [[ $(stat -c '%s %y' "$WORK/slow.bin") == "$before" ]] || fail "$what: the file changed"
}

search_then type_ctrl_c "Ctrl+C during the search"
expect_shell_restored 130 "Ctrl+C during the search"
search_then hang_up "hang-up during the search"
echo "safe points: ok"
