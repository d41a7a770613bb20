#!/usr/bin/env bash
# Runs the real binary in tmux on a file of mode 0444: F2 is refused at once,
# with a message on screen and without the confirmation box (no Shift-J and
# Shift-A can make it write), and the file stays as it was. Root opens any
# file for writing, so as root the editor runs as the user nobody.
set -u
HE=${1:?usage: readonly_write.sh /path/to/he}
E2E_NAME=readonly_write
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

pattern_fixture "$WORK/fixture.bin" 1000
cp "$WORK/fixture.bin" "$WORK/expected.bin"
chmod 0444 "$WORK/fixture.bin"
RUN_AS=()
if ((EUID == 0)); then
  chmod 0755 "$WORK"
  RUN_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

start_shell
tm send-keys "${RUN_AS[*]} $HE fixture.bin" Enter
wait_for 'Esc: Stoppen' "bottom key legend"

tm send-keys e
tm send-keys 4 1 Enter
wait_for '^ 00000000000  41 0A 11 ' "edited byte on the page"
tm send-keys F2
wait_for 'Niet geschreven: het bestand is alleen-lezen geopend' "read-only message"
screen | grep -q 'Shift-J en daarna Shift-A' && fail "the box asks for a write that cannot come"
cmp -s "$WORK/fixture.bin" "$WORK/expected.bin" || fail "read-only file changed"

# The message goes with the next key; the editor goes on and ends normally.
tm send-keys Down
deadline=$((SECONDS + PANE_TIMEOUT))
while tm capture-pane -p | grep -q 'Niet geschreven'; do
  ((SECONDS < deadline)) || fail "message not cleared by the next key"
  sleep 0.1
done
tm send-keys Escape
wait_for '^\$$' "shell prompt after Escape"
cmp -s "$WORK/fixture.bin" "$WORK/expected.bin" || fail "read-only file changed after exit"
echo "readonly_write: ok"
