#!/usr/bin/env bash
# The compile of every object of a room, with its check: the room's include
# graph read from the compiler's own dependency file (-MD -MF, which the build
# asks of every compile), so that no spelling of an include ("../help/x.h",
# "#  include", an absolute path, a header reached through another header)
# can reach a room the table (cmake/rooms.cmake) does not allow. A fault fails
# the compile and removes its object.
# Usage (as the rooms' compiler launcher):
#   room_compile.sh ROOM ALLOWED,ROOMS SOURCE_DIR COMPILER ARGS...
set -uo pipefail
room=$1 allowed=" ${2//,/ } " source_dir=$3
shift 3

"$@" || exit $?

depfile='' object='' previous=''
for argument in "$@"; do
  case $previous in
    -MF) depfile=$argument ;;
    -o) object=$argument ;;
  esac
  previous=$argument
done
fail() {
  printf 'room check: %s\n' "$@" >&2
  [[ -n $object ]] && rm -f -- "$object"
  exit 1
}
[[ -n $depfile && -f $depfile ]] ||
  fail "the compile of a $room object wrote no dependency file (-MD -MF)"

# The dependency file is make's syntax: "object: dep dep \" with spaces in a
# name escaped. Every dependency on a line of its own, then their real paths.
mapfile -t dependencies < <(
  sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$depfile" |
    sed -e '1s/^[^:]*: *//' -e 's/\\ /\x01/g' | tr -s ' \t' '\n\n' | tr '\001' ' ' |
    grep -v '^$' | grep -v '^/usr/'
)
((${#dependencies[@]} > 0)) || exit 0
mapfile -t real < <(realpath -m -- "${dependencies[@]}")

faults=()
source=${real[0]}
for path in "${real[@]:1}"; do  # the headers; the source itself first
  [[ $PWD != "$source_dir" && $path == "$PWD"/* ]] && continue  # made by this build
  if [[ $path == "$source_dir"/* && $path != "$source_dir"/src/* ]]; then
    faults+=("$path (a room uses only src/: no test, bench or fuzz header)")
    continue
  fi
  [[ $path == "$source_dir"/src/* ]] || continue
  relative=${path#"$source_dir"/src/}
  if [[ $relative != */* ]]; then
    faults+=("$path: a header in no room")
    continue
  fi
  used=${relative%%/*}
  if [[ $allowed != *" $used "* ]]; then
    faults+=("$path (room $room may not use $used)")
  fi
  # Keys reach the rest of the program as KeyEvents, never as decoder state.
  if [[ $room != terminal && $relative == terminal/key_* ]]; then
    faults+=("$path (only the terminal room uses the key decoder)")
  fi
done
# Only the terminal room talks to the terminal device, by name or through a
# header that brings termios in.
if [[ $room != terminal ]] && grep -qE '(^|[ /])termios\.h( |$)' "$depfile"; then
  faults+=("<termios.h> (only the terminal room uses termios)")
fi
((${#faults[@]} == 0)) || fail "${source#"$source_dir"/}: the room rules are broken (cmake/rooms.cmake):" "${faults[@]/#/  }"
