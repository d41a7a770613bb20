#!/usr/bin/env bash
# Runs the real binary in tmux on a small fixture: the frame, the page, its
# colours, a page move, and a clean exit that leaves a working shell.
set -u
HE=$(realpath "${1:?usage: frame.sh /path/to/he}")
SOCKET=he-test-$$
WORK=$(mktemp -d)
PANE_TIMEOUT=10

tm() { tmux -L "$SOCKET" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  tm capture-pane -p >&2 2>/dev/null
  exit 1
}
row() { tm capture-pane -p | sed -n "${1}p"; }
# Waits until the screen shows the pattern (an extended regex), or fails.
wait_for() {
  local pattern=$1 what=$2 deadline=$((SECONDS + PANE_TIMEOUT))
  while ((SECONDS < deadline)); do
    tm capture-pane -p | grep -Eq -- "$pattern" && return 0
    sleep 0.1
  done
  fail "$what: no match for /$pattern/"
}
expect_row() {
  local n=$1 pattern=$2 what=$3
  row "$n" | grep -Eq -- "$pattern" || fail "$what: row $n is '$(row "$n")'"
}

# 1000 bytes: byte i is (i * 7 + 3) mod 256.
for ((i = 0; i < 1000; i++)); do printf "\\$(printf %03o $(((i * 7 + 3) % 256)))"; done >"$WORK/fixture.bin"
[[ $(stat -c %s "$WORK/fixture.bin") == 1000 ]] || fail "fixture not written"

tm new-session -d -x 80 -y 43 -c "$WORK" \
  "env LANG=C.UTF-8 PS1='\$ ' bash --norc --noprofile -i" || fail "tmux did not start"
wait_for '^\$$' "shell prompt"
tm send-keys "$HE fixture.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

expect_row 1 '^ he ' "title row"
expect_row 2 '^ fixture\.bin' "file-name bar"
expect_row 4 '^ 00000000000  03 0A 11 18 1F 26 2D 34 3B 42 49 50 57 5E 65 6C ' "first page line"
expect_row 35 '^ 000000001F0  ' "last page line"
expect_row 37 '^F1: Help│PgUp/PgDn│Home/End│Pijl-keys│F9: Bewaar│F10: Haal op│e: Edit│F2: Update$' "top key legend"
expect_row 39 '^   1000 bytes' "decimal size"
expect_row 41 '^   3E8 hex\.' "hexadecimal size"
expect_row 43 '^i: invoer adres│verwijder|^i: invoer adres│v: verwijder bytes│t: voeg bytes tussen│q: hex/dec\.│Esc: Stoppen$' "bottom key legend"

# Colours: white on magenta title, blue on light grey bars, light grey on blue page.
colours=$(tm capture-pane -e -p)
grep -q $'^\e\\[97m\e\\[45m he ' <<<"$colours" || fail "title colours: $(sed -n 1p <<<"$colours" | cat -v)"
sed -n 2p <<<"$colours" | grep -q $'\e\\[34m\e\\[47m' || fail "file-name bar colours"
sed -n 3p <<<"$colours" | grep -q $'\e\\[37m\e\\[44m' || fail "page colours"

tm send-keys PgDn
wait_for '^ 00000000200  ' "address after Page Down"
expect_row 37 '^F1: Help' "legend after Page Down"
tm send-keys Down
wait_for '^ 00000000210  ' "address after Down"

tm send-keys Escape
wait_for '^\$$' "shell prompt after Escape"
# The frame stays on screen (no alternate screen), one row up for the prompt.
tm capture-pane -p | grep -q '^F1: Help│' || fail "frame gone after exit"
# The terminal is back in its normal mode: typed keys echo, lines end, commands run.
tm send-keys 'echo restored-$((40 + 2))' Enter
wait_for '^restored-42$' "shell output after exit"
tm send-keys 'stty -a | grep -o -- "-icanon\|-echo " | wc -l' Enter
wait_for '^0$' "terminal modes after exit"
echo "frame: ok"
