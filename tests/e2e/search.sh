#!/usr/bin/env bash
# Searches a real file in tmux: "a" (case-folding text), F3 to the next hit,
# "h" (case-folding hexadecimal) and the not-found message; reads the hit's
# page, its colours and row 41 from the screen.
set -u
HE=$(realpath "${1:?usage: search.sh /path/to/he}")
E2E_NAME=search
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# A run of cells in one foreground: the SGR code, then the text with nothing
# but further SGR sequences between its characters.
expect_coloured() {
  local n=$1 fg=$2 text=$3 what=$4 line
  line=$(colour_row "$n" | sed -E 's/\x1b\[[0-9;]*m/\n&/g' | grep -F -- $'\e'"[${fg}m" | sed -E 's/^\x1b\[[0-9;]*m//' | tr -d '\n')
  [[ $line == *"$text"* ]] || fail "$what: row $n in colour $fg holds '$line'"
}

# 3000 dots with "Needle" at 1000 (0x3E8) and "NEEDLE" at 2000 (0x7D0).
{
  printf '%*s' 1000 '' | tr ' ' '.'
  printf 'Needle'
  printf '%*s' 994 '' | tr ' ' '.'
  printf 'NEEDLE'
  printf '%*s' 994 '' | tr ' ' '.'
} >"$WORK/data.bin"
[[ $(stat -c %s "$WORK/data.bin") == 3000 ]] || fail "fixture not written"

start_shell
tm send-keys "$HE data.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

# "a" folds case: "needle" finds "Needle" at 0x3E8, shown on the page at 0x300
# (page offset 232: row 18, character column 72, hexadecimal column 39).
tm send-keys a
wait_for 'Zoek \(A\):' "text prompt"
tm send-keys needle Enter
wait_for '^ 00000000300  ' "page of the first hit"
wait_for '^.{25}3E8( |$)' "offset of the first hit on row 41"
expect_row 39 '^.{25}Zoek \(A\): needle' "the entry on row 39"
expect_coloured 18 92 'Needle' "character field of the first hit"
expect_coloured 18 91 '4E 65 65 64 6C 65 ' "hexadecimal field of the first hit"

# F3: "NEEDLE" at 0x7D0, page 0x700 (page offset 208: row 17).
tm send-keys F3
wait_for '^ 00000000700  ' "page of the second hit"
wait_for '^.{25}7D0( |$)' "offset of the second hit on row 41"
expect_coloured 17 92 'NEEDLE' "character field of the second hit"

# Another key ends the search; the page stays, the colours go.
tm send-keys z
wait_for '^ 00000000700  ' "page after the search"
colour_row 17 | grep -q $'\e\\[92m' && fail "hit colours left after the search"

# "h" from the start of the file: 4e 45 45 under the mask finds both, then the
# message, with the view at the byte after the last hit.
tm send-keys Home h
wait_for 'Zoek \(H\):' "hexadecimal prompt"
tm send-keys '4e 45 45' Enter
wait_for '^.{25}3E8( |$)' "hexadecimal hit"
expect_coloured 18 91 '4E 65 65 ' "hexadecimal field of the hexadecimal hit"
tm send-keys F3
wait_for '^.{25}7D0( |$)' "hexadecimal second hit"
tm send-keys F3
wait_for '^.{25}Niet \(meer\) gevonden' "not-found message"
wait_for '^ 000000007D1  ' "view after the last hit"

tm send-keys Escape
wait_for '^\$$' "shell prompt after Escape"
echo "search: ok"
