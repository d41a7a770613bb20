#!/usr/bin/env bash
# Runs the real binary in tmux beside other programs and on odd files: a FIFO
# the user may only read opens at once (nothing waits for a writer), says it
# has no data, and F2 of an edit of its unread page is refused; a FIFO with a
# writer shows the bytes it has, and those that come while the editor waits
# for a key; F2 after another program renamed a file over
# the one being edited writes nothing, into neither file; the cut at a mark after another
# program rewrote the same file cuts nothing; the kernel's log, read page by page, says
# when it has no data instead of freezing the editor.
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
wait_for 'Pagina lezen mislukt \(geen gegevens\): nullen getoond' "no data message"
tm send-keys e
tm send-keys 4 1 Enter
wait_for '^ 00000000000  41 00 00 ' "byte typed on the FIFO's page"
tm send-keys F2
wait_for 'Niet geschreven: de pagina kon niet gelezen worden' "F2 refused on the FIFO"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after Escape on the FIFO"

# A FIFO that a writer holds open (here this script, on descriptor 5).
mkfifo "$WORK/fed"
exec 5<>"$WORK/fed"
printf 'hello' >&5
start_he fed
wait_for '^ 00000000000  68 65 6C 6C 6F 00 ' "the bytes the FIFO has"
expect_row 39 '^ +5 bytes' "size of what the FIFO brought"
screen | grep -q 'Pagina lezen mislukt' && { exec 5>&-; fail "a FIFO with data said its read failed"; }
printf 'XY' >&5
wait_for '^ 00000000000  68 65 6C 6C 6F 58 59 00 ' "bytes that came while waiting for a key"
expect_row 39 '^ +7 bytes' "size after more came"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after Escape on the fed FIFO"
he_pid=
exec 5>&-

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
# The cut at a mark while another program rewrites the same inode: nothing cut.
head -c 5000 /dev/urandom >"$WORK/c.bin"
start_he c.bin
tm send-keys End
tm send-keys e
for ((i = 0; i < 10; i++)); do tm send-keys Right; done
tm send-keys BSpace Enter F2
wait_for 'Bestand wordt ingekort tot 4492 bytes' "cut announced"
head -c 100 /dev/urandom >"$WORK/c.bin"
cp "$WORK/c.bin" "$WORK/rewritten.bin"
tm send-keys J
tm send-keys A
wait_for 'Bestand intussen veranderd: niets geschreven' "cut refused after the rewrite"
cmp -s "$WORK/c.bin" "$WORK/rewritten.bin" || fail "the rewritten file was cut"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after the refused cut"

# The kernel's log: PgDn until its buffered records are read; the next page
# says so at once, and Escape still ends the editor. Only opening it tells
# whether this user may read it: with kernel.dmesg_restrict=1 its mode bits
# say yes and the open says no.
if (exec 3</dev/kmsg) 2>/dev/null; then
  start_he /dev/kmsg
  # A page takes a few records; a busy machine's log holds thousands.
  pgdn=(); for ((i = 0; i < 20; i++)); do pgdn+=(PgDn); done
  for ((round = 0; round < 1000; round++)); do
    screen | grep -q 'geen gegevens' && break
    tm send-keys "${pgdn[@]}"
    sleep 0.05
  done
  wait_for 'Pagina lezen mislukt \(geen gegevens\): nullen getoond' "no data now on /dev/kmsg"
  tm send-keys Escape
  wait_for '^\$ ?$' "shell prompt after Escape on /dev/kmsg"
else
  echo "odd_files: /dev/kmsg cannot be opened for reading here; its part skipped"
fi
echo "odd_files: ok"
