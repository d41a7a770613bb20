#!/usr/bin/env bash
# The real binary where it cannot start: without a terminal and with too few
# file descriptors for its resize watch, it writes one Dutch line on stderr
# (the system's words only as the detail), exits 2 and makes no file.
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016
set -u
HE=$(realpath "${1:?usage: start_failures.sh /path/to/he}")
E2E_NAME=start_failures
source "$(dirname "${BASH_SOURCE[0]}")/lib/tmux.sh"

cd "$WORK" || exit 1
"$HE" new.bin </dev/null >out 2>err
status=$?
((status == 2)) || fail "no terminal: exit status $status"
[[ $(cat err) == 'he: standaardinvoer en standaarduitvoer moeten een terminal zijn' ]] ||
  fail "no terminal: stderr is '$(cat err)'"
[[ -e new.bin ]] && fail "no terminal: a file was made"
cd - >/dev/null || exit 1

# The sanitizers' own checks need descriptors (UBSan tests memory through a
# pipe) and fail first under the limit. Their entry points name a sanitizer
# build, whether its runtime is linked in (clang) or shared (GCC).
if grep -qaE '__(asan|ubsan)_' "$HE"; then
  echo "start_failures: ok (too few descriptors not tried: a sanitizer build needs descriptors of its own)"
  exit 0
fi
start_shell
# Standard input, output and error and one more: no room for the pipe.
type_line "(ulimit -n 4; $(printf %q "$HE") new.bin) 2>err; echo rc=\$?"
wait_for '^rc=2$' "too few descriptors: exit status 2"
expected='he: de venstergrootte is niet te volgen: te veel open (systeem: Too many open files)'
[[ $(cat "$WORK/err") == "$expected" ]] || fail "too few descriptors: stderr is '$(cat "$WORK/err")'"
[[ -e $WORK/new.bin ]] && fail "too few descriptors: a file was made"
type_line 'echo "modes=$(stty -a | tr " ;" "\n\n" | grep -cxE "icanon|echo|isig")"'
wait_for '^modes=3$' "the terminal is as it was"
echo "start_failures: ok"
