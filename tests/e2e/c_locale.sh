#!/usr/bin/env bash
# Runs the real binary in tmux in the C locale, where a terminal sends a
# character above ASCII as one byte: "café.bin" typed at o (é as E9) opens that
# very name, and the same byte typed at A is what the search looks for.
set -u
HE=$(realpath "${1:?usage: c_locale.sh /path/to/he}")
E2E_NAME=c_locale
SHELL_LOCALE="LANG=C LC_ALL=C"
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# Keys as raw bytes, the way a terminal in the C locale sends them.
send_bytes() { tm send-keys -t "$SESSION" -H "$@"; }

printf 'abcdefgh' >"$WORK/fixture.bin"
printf '....caf\xe9....' >"$WORK/caf"$'\xe9'".bin"
start_he fixture.bin
tm send-keys -t "$SESSION" o
wait_for 'Open file:' "open prompt"
send_bytes 63 61 66 e9 2e 62 69 6e 0d # c a f é . b i n Enter
wait_for '^ 00000000000  2E 2E 2E 2E 63 61 66 E9 ' "the bytes of the file named with E9"
tm send-keys -t "$SESSION" A
wait_for 'Zoek \(A\):' "text prompt"
send_bytes 66 e9 0d # f é Enter
wait_for '^.{25}6( |$)' "the byte E9 found after the f at offset 6"
tm send-keys -t "$SESSION" z Escape
wait_for '^\$ ?$' "shell prompt"
leftovers=$(cd "$WORK" && ls | grep -av -e '^fixture\.bin$' -e $'^caf\xe9\\.bin$' -e '^he\.pid$')
[[ -z $leftovers ]] || fail "other files made: $(printf %q "$leftovers")"
[[ $(cat "$WORK/caf"$'\xe9'".bin") == $'....caf\xe9....' ]] || fail "the opened file changed"
echo "c_locale: ok"
