#!/usr/bin/env bash
# The real binary in a 120 x 50 window: the inspector beside the page follows
# the page position and, in edit mode, the edit cursor; one column too narrow
# for it and it is gone, the page as before; the rows below the page stay
# empty.
set -u
HE=$(realpath "${1:?usage: panel.sh /path/to/he}")
E2E_NAME=panel
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

resize() { tm resize-window -t "$SESSION" -x "$1" -y "$2"; }

pattern_fixture "$WORK/fixture.bin" 3000
start_he fixture.bin
resize 120 50
wait_for 'Inspecteur$' "the inspector in a 120-column window"
expect_row 2 'Begin van de pagina *$' "the page position is inspected"
expect_row 4 '^ 00000000000  03 0A .* Positie  hex 0$' "position beside the first page line"
expect_row 6 ' u8       3$' "the byte at the page position"
expect_row 8 ' u16 le   2563$' "two bytes little-endian"

tm send-keys -t "$SESSION" Down
wait_for '^ 00000000010  .* Positie  hex 10$' "the position follows Down"
expect_row 5 ' dec 16$' "and in decimal"
tm send-keys -t "$SESSION" PgDn
wait_for '^ 00000000210  .* Positie  hex 210$' "the position follows Page Down"

tm send-keys -t "$SESSION" e Right Right Right Right
wait_for 'Onder de editcursor *$' "edit mode inspects its cursor"
wait_for 'Positie  hex 212$' "two bytes on"
tm send-keys -t "$SESSION" 4 1
wait_for 'Positie  hex 213$' "the cursor goes on to the next byte"
tm send-keys -t "$SESSION" Left
wait_for ' u8       65$' "the typed byte's value"
tm send-keys -t "$SESSION" Enter
wait_for 'Wijzigingen, niet geschreven' "edits shown, not written"
tm send-keys -t "$SESSION" Down
wait_for 'Scherm   zoals in het bestand$' "the next key dropped them"

for r in $(seq 44 50); do
  [[ -z $(row "$r" | tr -d ' ') ]] || fail "row $r below the page is '$(row "$r")'"
done

resize 115 50
wait_for 'Esc: Stoppen$' "the page in a 115-column window"
screen | grep -q 'Inspecteur' && fail "the inspector in a window one column too narrow"
expect_row 4 '^ 00000000220  ' "the page where it was"

tm send-keys -t "$SESSION" Escape
wait_for '^\$ ?$' "shell prompt after Escape"
he_pid=
