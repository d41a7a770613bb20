#!/usr/bin/env bash
# Runs the real binary in tmux: edits one byte of a real file, writes it back
# with F2, Shift-J and Shift-A, and checks the file on disk.
set -u
HE=${1:?usage: edit_write.sh /path/to/he}
E2E_NAME=edit_write
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

pattern_fixture "$WORK/fixture.bin" 1000
cp "$WORK/fixture.bin" "$WORK/expected.bin"
printf '\x41' | dd of="$WORK/expected.bin" bs=1 seek=16 conv=notrunc status=none

start_shell
tm send-keys "$HE fixture.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

# Offset 16 is the first byte of the second line: Down, then type 4 and 1.
tm send-keys e
tm send-keys Down
tm send-keys 4 1 Enter
wait_for '^ 00000000010  41 7A 81 ' "edited byte on the page"
[[ $(od -An -tx1 -j16 -N1 "$WORK/fixture.bin" | tr -d ' ') == 73 ]] || fail "file changed before F2"

confirm_write
wait_for '^ 00000000010  41 7A 81 ' "page after the write"
# The box is gone once the page is drawn again.
deadline=$((SECONDS + PANE_TIMEOUT))
while tm capture-pane -p | grep -q 'Bezig\.\.\.\|Shift-J en daarna'; do
  ((SECONDS < deadline)) || fail "box still shown after the write"
  sleep 0.1
done
cmp -s "$WORK/fixture.bin" "$WORK/expected.bin" || fail "file on disk: $(od -An -tx1 -j16 -N1 "$WORK/fixture.bin")"
tm capture-pane -p | sed -n 39p | grep -q '^   1000 bytes' || fail "size display after the write"

tm send-keys Escape
wait_for '^\$$' "shell prompt after Escape"
cmp -s "$WORK/fixture.bin" "$WORK/expected.bin" || fail "file changed after exit"
echo "edit_write: ok"
