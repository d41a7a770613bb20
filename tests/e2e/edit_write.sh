#!/usr/bin/env bash
# Runs the real binary in tmux: edits one byte of a real file, writes it back
# with F2, Shift-J and Shift-A, and checks the file on disk.
set -u
HE=${1:?usage: edit_write.sh /path/to/he}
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
# Waits until the screen shows the pattern (an extended regex), or fails.
wait_for() {
  local pattern=$1 what=$2 deadline=$((SECONDS + PANE_TIMEOUT))
  while ((SECONDS < deadline)); do
    tm capture-pane -p | grep -Eq -- "$pattern" && return 0
    sleep 0.1
  done
  fail "$what: no match for /$pattern/"
}

# 1000 bytes: byte i is (i * 7 + 3) mod 256.
for ((i = 0; i < 1000; i++)); do printf "\\$(printf %03o $(((i * 7 + 3) % 256)))"; done >"$WORK/fixture.bin"
cp "$WORK/fixture.bin" "$WORK/expected.bin"
printf '\x41' | dd of="$WORK/expected.bin" bs=1 seek=16 conv=notrunc status=none

tm new-session -d -x 80 -y 43 -c "$WORK" \
  "env LANG=C.UTF-8 PS1='\$ ' bash --norc --noprofile -i" || fail "tmux did not start"
wait_for '^\$$' "shell prompt"
tm send-keys "$HE fixture.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

# Offset 16 is the first byte of the second line: Down, then type 4 and 1.
tm send-keys e
tm send-keys Down
tm send-keys 4 1 Enter
wait_for '^ 00000000010  41 7A 81 ' "edited byte on the page"
[[ $(od -An -tx1 -j16 -N1 "$WORK/fixture.bin" | tr -d ' ') == 73 ]] || fail "file changed before F2"

tm send-keys F2
wait_for 'Shift-J en daarna Shift-A\.' "confirmation box"
tm send-keys J
# "Shift-J" turns yellow on red once the first key is taken.
deadline=$((SECONDS + PANE_TIMEOUT))
until tm capture-pane -e -p | sed -n 20p | grep -q $'\e\\[93mShift-J'; do
  ((SECONDS < deadline)) || fail "Shift-J not marked: $(tm capture-pane -e -p | sed -n 20p | cat -v)"
  sleep 0.1
done
tm send-keys A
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
