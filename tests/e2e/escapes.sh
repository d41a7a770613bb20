#!/usr/bin/env bash
# A file full of terminal control sequences is shown as glyphs: the terminal's
# title, screen and colours stay as the editor draws them.
set -u
HE=$(realpath "${1:?usage: escapes.sh /path/to/he}")
E2E_NAME=escapes
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# OSC title, erase display, full reset, colour SGR, C1 CSI, bell, DCS, alternate screen.
payload=$'\e]0;pwned\a\e[2J\ec\e[31;42m\x9b2J\a\eP1$r\e\\\e[?1049h\e[5;5H\e]2;pwned\e\\'
for ((i = 0; i < 40; i++)); do printf '%s' "$payload"; done >"$WORK/escapes.bin"

start_shell
tm select-pane -T untouched
title_before=$(tm display -p '#{pane_title}')
tm send-keys "$HE escapes.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

check_frame() {
  expect_row 1 '^ he ' "title row ($1)"
  expect_row 2 '^ escapes\.bin' "file-name bar ($1)"
  expect_row 37 '^F1: Help│' "top key legend ($1)"
  expect_row 43 '^i: invoer adres│.*Esc: Stoppen$' "bottom key legend ($1)"
  expect_row 39 '^   [0-9]+ bytes' "size display ($1)"
  [[ $(tm display -p '#{pane_title}') == "$title_before" ]] || fail "pane title changed ($1)"
  [[ $(tm display -p '#{alternate_on}') == 0 ]] || fail "alternate screen switched on ($1)"
  local colours
  colours=$(tm capture-pane -e -p | sed -n 4,35p)
  grep -q $'\e\\[4[12]m' <<<"$colours" && fail "file bytes changed the colours ($1)"
  return 0
}
check_frame "first page"
# The page's first line: the bytes as hex digits, then their glyphs.
expect_row 4 '^ 00000000000  1B 5D 30 3B 70 77 6E 65 64 07 1B 5B 32 4A 1B 63  ' "first page line"
expect_row 4 '←]0;pwned.*←\[2J←c' "glyphs of the first line"
tm send-keys PgDn
wait_for '^ 00000000200  ' "address after Page Down"
check_frame "second page"

tm send-keys Escape
wait_for '^\$$' "shell prompt after Escape"
echo "escapes: ok"
