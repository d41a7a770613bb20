#!/usr/bin/env bash
# Runs the real binary in tmux on a small fixture: the frame, the page, its
# colours, a page move, and a clean exit that leaves a working shell.
set -u
HE=$(realpath "${1:?usage: frame.sh /path/to/he}")
E2E_NAME=frame
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

pattern_fixture "$WORK/fixture.bin" 1000
[[ $(stat -c %s "$WORK/fixture.bin") == 1000 ]] || fail "fixture not written"

start_shell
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
