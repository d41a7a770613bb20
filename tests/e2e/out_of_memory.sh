#!/usr/bin/env bash
# The real binary in tmux under a small address-space limit (ulimit -v): a
# search on a file of a few megabytes runs out of memory, says so on the
# screen and leaves the editor running on the page it began on.
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016
set -u
HE=$(realpath "${1:?usage: out_of_memory.sh /path/to/he}")
E2E_NAME=out_of_memory
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

head -c $((3 << 20)) /dev/zero | tr '\0' 'm' >"$WORK/m.bin"
cp "$WORK/m.bin" "$WORK/expected.bin"

# The limit: what he maps once it runs, and half a megabyte more, far less
# than the search's read area of a megabyte needs.
start_he m.bin
mapped_kib=$(awk '/^VmSize:/ {print $2}' "/proc/$he_pid/status")
tm send-keys -t "$SESSION" Escape
wait_for '^\$ ?$' "shell prompt after the first run"
he_pid=
# A sanitizer build reserves terabytes for its shadow memory and allocates
# from that reserve: no limit can starve its search.
if ((mapped_kib > 1 << 20)); then
  echo "skipped: he maps $mapped_kib KiB at rest (a sanitizer build): no address-space limit fits"
  exit 77
fi
LIMIT_KIB=$((mapped_kib + 512))

start_shell
type_line "(ulimit -v $LIMIT_KIB; $(printf %q "$HE") m.bin); echo rc=\$?"
wait_for 'Esc: Stoppen' "he under the limit"
tm send-keys -t "$SESSION" PgDn
wait_for '^ 00000000200  6D ' "the second page"
tm send-keys -t "$SESSION" A
type_line zzzq
wait_for 'Geheugen op: opdracht afgebroken, bestand ongewijzigd' "out-of-memory message"
expect_row 4 '^ 00000000200  6D ' "the page the search began on"
tm send-keys -t "$SESSION" Down
wait_for '^ 00000000210  6D ' "the next key still moves the page"
tm send-keys -t "$SESSION" Escape
wait_for '^rc=0$' "exit status 0 after Escape"
cmp -s "$WORK/m.bin" "$WORK/expected.bin" || fail "the file changed"
echo "out_of_memory: ok"
