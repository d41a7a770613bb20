#!/usr/bin/env bash
# Runs the real binary in tmux on a file whose name holds 70 line feeds, a
# bell and an escape sequence: the name bar shows each byte as its glyph, and
# the title, the page and both key legends stay where they are.
set -u
HE=${1:?usage: odd_names.sh /path/to/he}
E2E_NAME=odd_names
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

name=$(printf '%070dx' 0 | tr 0 '\n')$'\a\e[2J'x
printf 'abc' >"$WORK/$name"
start_shell
# The only file in the directory: its name reaches he unchanged.
tm send-keys -t "$SESSION" -l "$HE \"\$(ls)\""
tm send-keys -t "$SESSION" Enter
wait_for 'Esc: Stoppen' "bottom key legend"
expect_row 1 '^ he .*hexadecimale file-editor' "title row"
# ◙ is the glyph of a line feed, • of a bell, ← of an escape.
expect_row 2 '^ (◙){70}x•←\[2Jx *$' "name bar"
expect_row 4 '^ 00000000000  61 62 63 00 ' "first page row"
expect_row 37 '^F1: Help' "top key legend"
expect_row 43 'Esc: Stoppen' "bottom key legend"
(($(screen | wc -l) == 43)) || fail "the pane shows $(screen | wc -l) rows"
tm send-keys -t "$SESSION" Escape
wait_for '^\$ ?$' "shell prompt after Escape"
[[ $(cat "$WORK/$name") == abc ]] || fail "the file changed"
echo "odd_names: ok"
