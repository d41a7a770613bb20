#!/usr/bin/env bash
# Runs the real binary in tmux: a delete, an insert and a page write, each
# saying what it did on the row below the messages, then u again and again
# back to the file as it was opened, byte for byte, and one more u that finds
# nothing; r makes the delete again; u refused after another program appended to the file; the saved
# bytes held unnamed while the editor runs and nothing left in the directory
# after it.
set -u
HE=${1:?usage: undo.sh /path/to/he}
E2E_NAME=undo
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

pattern_fixture "$WORK/f.bin" 3000
cp "$WORK/f.bin" "$WORK/orig.bin"
start_he f.bin
tm send-keys v
type_line 10
wait_for '16 bytes verwijderd' "the delete's line"
expect_row 41 '16 bytes verwijderd *$' "the delete's line on row 41"
tm send-keys t
type_line 3
wait_for '3 bytes ingevoegd' "the insert's line"
cp "$WORK/f.bin" "$WORK/inserted.bin"
tm send-keys e F F Enter
confirm_write
wait_for '^ 00000000000  FF 00 00 ' "the written page"
# The deleted run is kept unnamed beside the file while the editor runs.
held=0
for fd in /proc/"$he_pid"/fd/*; do
  case $(readlink "$fd") in "$work_real"/\#*" (deleted)") held=1 ;; esac
done
((held == 1)) || fail "no unnamed file holds the deleted bytes"

tm send-keys u
wait_for 'Ongedaan gemaakt: pagina 0 gewijzigd' "the page write taken back"
cmp -s "$WORK/f.bin" "$WORK/inserted.bin" || fail "the page write's undo left other bytes"
tm send-keys u
wait_for 'Ongedaan gemaakt: 3 bytes ingevoegd' "the insert taken back"
tm send-keys U
wait_for 'Ongedaan gemaakt: 16 bytes verwijderd' "the delete taken back"
expect_row 39 ' 3000 bytes' "the size display after the last undo"
cmp -s "$WORK/f.bin" "$WORK/orig.bin" || fail "the undone file is not the opened one"
tm send-keys u
wait_for 'Niets ongedaan te maken' "nothing left to undo"
cmp -s "$WORK/f.bin" "$WORK/orig.bin" || fail "u without a step changed the file"
tm send-keys r
wait_for 'Opnieuw gedaan: 16 bytes verwijderd' "the delete made again"
expect_row 39 ' 2984 bytes' "the size display after the redo"
tm send-keys u
wait_for 'Ongedaan gemaakt: 16 bytes verwijderd' "the redone delete taken back"
cmp -s "$WORK/f.bin" "$WORK/orig.bin" || fail "undo after redo is not the opened file"

# Another program appends: u changes nothing and says why.
tm send-keys v
type_line 1
wait_for '1 byte verwijderd' "a second delete"
printf 'tail' >>"$WORK/f.bin"
cp "$WORK/f.bin" "$WORK/appended.bin"
tm send-keys u
wait_for 'Bestand intussen elders gewijzigd: niets teruggezet' "undo refused after the append"
cmp -s "$WORK/f.bin" "$WORK/appended.bin" || fail "the refused undo changed the file"

tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after Escape"
left=$(cd "$WORK" && ls -A | tr '\n' ' ')
[[ $left == "appended.bin f.bin he.pid inserted.bin orig.bin " ]] || fail "left in the directory: $left"
echo "undo: ok"
