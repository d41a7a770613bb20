#!/usr/bin/env bash
# First use of the real binary as a Unix tool: the options answered without a
# terminal and creating nothing, "--" before a name that starts with "-", the
# read-only start refusing every change, a failed open that says why, the
# frame after a 400-character answer, and a UTF-8 name and search text typed
# in a UTF-8 terminal.
set -u
HE=$(realpath "${1:?usage: first_use.sh /path/to/he}")
E2E_NAME=first_use
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

# --- without a terminal ---
cd "$WORK" || fail "no scratch directory"
for word in --help -h; do
  "$HE" "$word" </dev/null >out 2>err
  (($? == 0)) || fail "$word: exit status not 0"
  grep -q '^Usage: he ' out || fail "$word: no usage on stdout"
  grep -q -- '--read-only' out || fail "$word: usage does not name --read-only"
  [[ -s err ]] && fail "$word: wrote to stderr"
done
for word in --version -V; do
  "$HE" "$word" </dev/null >out 2>err
  (($? == 0)) || fail "$word: exit status not 0"
  grep -qx 'he [0-9.]*' out || fail "$word: version is '$(cat out)'"
done
"$HE" -x some.bin </dev/null >out 2>err
status=$?
((status == 2)) || fail "unknown option: exit status $status"
[[ $(wc -l <err) == 1 ]] || fail "unknown option: stderr is not one line: $(cat err)"
grep -q -- "'-x'" err && grep -q -- '--help' err || fail "unknown option: stderr is '$(cat err)'"
[[ -s out ]] && fail "unknown option: wrote to stdout"
rm -f out err
leftovers=$(ls -A "$WORK")
[[ -z $leftovers ]] || fail "files created without a terminal: $leftovers"
cd - >/dev/null || exit 1

# he with options in a fresh shell (start_he passes one word on).
start_he_with() {
  start_shell
  type_line "$(printf %q "$HE") $*"
  wait_for 'Esc: Stoppen' "he $*"
}

# --- "--" ends the options ---
printf 'DASHNAME' >"$WORK/-name"
start_he_with -- -name
expect_row 2 '^ -name *$' "name bar of -- -name"
wait_for '^ 00000000000  44 41 53 48 ' "the bytes of the file -name"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after -- -name"
[[ -e "$WORK/--" ]] && fail "a file -- was created"

# --- options only before the name: a later -r is part of it ---
printf 'OPTNAME' >"$WORK/my -r file"
start_he_with my -r file
expect_row 2 '^ my -r file *$' "name bar of my -r file (not read-only)"
wait_for '^ 00000000000  4F 50 54 4E ' "the bytes of the file 'my -r file'"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after my -r file"
[[ -e "$WORK/my" || -e "$WORK/my file" ]] && fail "a file of some of the words was created"

# --- read-only ---
pattern_fixture "$WORK/fixture.bin" 5000
cp "$WORK/fixture.bin" "$WORK/expected.bin"
inode=$(stat -c %i "$WORK/fixture.bin")
start_he_with -r fixture.bin
expect_row 2 '^ fixture\.bin \[alleen lezen\] *$' "name bar of a read-only file"
tm send-keys e 4 1 Enter
wait_for '^ 00000000000  41 0A 11 ' "edited byte on the page"
# Refused at once: no box asks for a confirmation that cannot make it write.
tm send-keys F2
wait_for 'Niet geschreven: het bestand is alleen-lezen geopend' "F2 refused"
screen | grep -q 'Shift-J en daarna' && fail "F2 on a read-only file shows the box"
for key in v t; do
  tm send-keys "$key"
  wait_for 'Aantal bytes vanaf' "count prompt of $key"
  tm send-keys 10 Enter
  wait_for 'Bestand is alleen-lezen: niets veranderd' "$key refused"
  tm send-keys Down Up
done
tm send-keys e Right Right BSpace Enter F2
wait_for 'Bestand is alleen-lezen: niets veranderd' "truncation refused"
screen | grep -q 'Shift-J en daarna' && fail "a cut of a read-only file shows the box"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after the read-only session"
cmp -s "$WORK/fixture.bin" "$WORK/expected.bin" || fail "read-only file changed"
[[ $(stat -c %i "$WORK/fixture.bin") == "$inode" ]] || fail "read-only file replaced"

start_he_with -r missing.bin
wait_for 'Openen mislukt \(ontbreekt\): geen bestand open' "read-only open of a missing file"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after the missing file"
[[ -e "$WORK/missing.bin" ]] && fail "read-only start created the missing file"

# --- a failed open says why ---
mkdir "$WORK/adir"
start_he adir
wait_for 'Openen mislukt \(is een map\): geen bestand open' "directory at start-up"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after the directory"

# --- a 400-character answer, then the frame is whole again ---
start_he fixture.bin
tm send-keys A
wait_for 'Zoek \(A\):' "text prompt"
tm send-keys -l "$(printf 'q%.0s' {1..400})"
tm send-keys Enter
wait_for 'Niet \(meer\) gevonden' "not found"
wait_for 'hexadecimale file-editor' "title after the long answer"
expect_row 2 '^ fixture\.bin *$' "name bar after the long answer"
expect_row 4 '^ 00000000000  03 0A 11 ' "page after the long answer"
expect_row 37 '^F1: Help' "top legend after the long answer"
expect_row 39 '^   5000 bytes ' "size display after the long answer"
expect_row 41 '^   1388 hex\. ' "hex size after the long answer"
expect_row 43 '^i: invoer adres' "bottom legend after the long answer"
tm send-keys Escape
wait_for '^\$ ?$' "shell prompt after the long answer"

# --- a UTF-8 name typed at o, and UTF-8 text searched with A ---
printf '....caf\xc3\xa9....' >"$WORK/café.bin"
start_he fixture.bin
tm send-keys o
wait_for 'Open file:' "open prompt"
tm send-keys -l 'café.bin'
wait_for 'Open file: café\.bin' "the typed name as typed"
tm send-keys Enter
wait_for '^ 00000000000  2E 2E 2E 2E 63 61 66 C3 A9 ' "the bytes of café.bin"
expect_row 2 '^ café\.bin *$' "name bar of café.bin"
tm send-keys A
wait_for 'Zoek \(A\):' "text prompt"
tm send-keys -l 'café'
tm send-keys Enter
wait_for '^.{25}4( |$)' "the UTF-8 word found at offset 4"
tm send-keys z Escape
wait_for '^\$ ?$' "shell prompt after the UTF-8 session"
ls "$WORK" | grep -q $'caf\x82' && fail "a code page 437 name was created"
echo "first_use: ok"
