#!/usr/bin/env bash
# Runs the real binary in tmux beside other programs and on odd files: a FIFO
# the user may only read opens at once (nothing waits for a writer) and F2 of
# an edit of its unreadable page is refused; F2 after another program renamed a file over
# the one being edited writes nothing, into neither file.
set -u
HE=${1:?usage: odd_files.sh /path/to/he}
E2E_NAME=odd
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

RUN_AS=()
if ((EUID == 0)); then
  chmod 0755 "$WORK"
  RUN_AS=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

mkfifo "$WORK/fifo"
chmod 0444 "$WORK/fifo"
start_shell
tm send-keys "${RUN_AS[*]} $HE fifo" Enter
wait_for 'Esc: Stoppen' "frame on a read-only FIFO"
wait_for 'Pagina lezen mislukt \(is een pijp\): nullen getoond' "read failure message"
tm send-keys e
tm send-keys 4 1 Enter
wait_for '^ 00000000000  41 00 00 ' "byte typed on the FIFO's page"
tm send-keys F2
wait_for 'Niet geschreven: de pagina kon niet gelezen worden' "F2 refused on the FIFO"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after Escape on the FIFO"

pattern_fixture "$WORK/f.bin" 1000
cp "$WORK/f.bin" "$WORK/old.bin"
head -c 1000 /dev/zero | tr '\0' 'N' >"$WORK/new.bin"
cp "$WORK/new.bin" "$WORK/replacement.bin"
start_he f.bin
tm send-keys e
tm send-keys F F Enter
wait_for '^ 00000000000  FF 0A 11 ' "edited byte on the page"
# The old file stays reachable through a second name, to see that it is untouched.
ln "$WORK/f.bin" "$WORK/held.bin"
tm send-keys F2
wait_for 'Shift-J en daarna Shift-A\.' "confirmation box"
tm send-keys J
mv "$WORK/new.bin" "$WORK/f.bin"
tm send-keys A
wait_for 'Naam wijst niet meer naar het bestand: niets geschreven' "replaced-file message"
cmp -s "$WORK/f.bin" "$WORK/replacement.bin" || fail "the file put in its place changed"
cmp -s "$WORK/held.bin" "$WORK/old.bin" || fail "the old file changed"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after Escape"
echo "odd_files: ok"
