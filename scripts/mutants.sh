#!/usr/bin/env bash
# On demand, not in CI: whether each room's tests catch one-line breaks of
# that room. scripts/mutants.sh [ROOM...] copies the tree to a scratch folder,
# builds it once, then applies each break of scripts/mutants.txt alone to the
# copy, rebuilds the room's tests (tests/<room>/*_test.cpp), runs them and
# puts the line back. The tree itself is never changed. Prints one row per
# break (killed, SURVIVED, does not build, stale: its line is gone) and a
# count; exits 1 when a break survived or a row no longer applies.
# HE_JOBS sets the build's parallelism (default: all cores); HE_MUTANTS_KEEP=1
# leaves the scratch folder for a look.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${HE_JOBS:-$(nproc)}"
list="$root/scripts/mutants.txt"
wanted=("$@")

scratch="$(mktemp -d "${TMPDIR:-/tmp}/he-mutants.XXXXXX")"
cleanup() { [[ ${HE_MUTANTS_KEEP:-0} == 1 ]] && echo "kept: $scratch" >&2 || rm -rf "$scratch"; }
trap cleanup EXIT
copy="$scratch/tree" build="$scratch/build"
mkdir -p "$copy"

# The tracked and new files, build output left out; from an exported tree, all.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z -co --exclude-standard | tar -C "$root" --null -T - -cf - | tar -C "$copy" -xf -
else
  tar -C "$root" --exclude='./build*' -cf - . | tar -C "$copy" -xf -
fi

# The records of mutants.txt: "room:", "file:", "from:", "to:", "what:" lines,
# a blank line between records, "#" lines ignored.
rooms=() files=() froms=() tos=() whats=()
flush() {
  [[ -n ${room:-} ]] || return 0
  rooms+=("$room") files+=("$file") froms+=("$from") tos+=("$to") whats+=("$what")
  room='' file='' from='' to='' what=''
}
room='' file='' from='' to='' what=''
while IFS= read -r line || [[ -n $line ]]; do
  case $line in
    '#'*) ;;
    '') flush ;;
    room:*) room="${line#room: }" ;;
    file:*) file="${line#file: }" ;;
    from:*) from="${line#from: }" ;;
    to:*) to="${line#to: }" ;;
    to) to='' ;;
    what:*) what="${line#what: }" ;;
    *) echo "mutants.txt: a line of no record field: $line" >&2 && exit 2 ;;
  esac
done <"$list"
flush

chosen() {
  ((${#wanted[@]} == 0)) && return 0
  local w
  for w in "${wanted[@]}"; do [[ $w == "$1" ]] && return 0; done
  return 1
}

# The test binaries of a room's tests (tests/<room>/*_test.cpp): <room>_tests,
# and <room>_signal_tests for those whose children end by signals; the build
# knows each binary it has by its test list.
room_tests() {
  local binary
  for binary in "$1"_tests "$1"_signal_tests; do
    [[ -f $build/tests/${binary}[1]_include.cmake ]] && echo "$binary"
  done
  return 0
}

cmake -S "$copy" -B "$build" -G Ninja -DHE_BENCH=OFF -DHE_WERROR=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log" >&2; exit 2; }
targets=()
for room in $(printf '%s\n' "${rooms[@]}" | sort -u); do
  chosen "$room" || continue
  mapfile -t -O "${#targets[@]}" targets < <(room_tests "$room")
done
((${#targets[@]} > 0)) || { echo "no tests for the rooms asked" >&2; exit 2; }
echo "building the copy and ${#targets[@]} test binaries ..." >&2
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >"$scratch/build.log" 2>&1 ||
  { tail -30 "$scratch/build.log" >&2; exit 2; }

# Replaces the one occurrence of `from` in the file; 1 when it is not there
# exactly once.
apply() {
  local path=$1 from=$2 to=$3 content rest
  content="$(<"$path")"
  rest="${content#*"$from"}"
  [[ $rest != "$content" && $rest != *"$from"* ]] || return 1
  printf '%s\n' "${content/"$from"/"$to"}" >"$path"
}

# Runs a room's test binaries side by side; 0 when every one passed.
run_tests() {
  local room=$1
  room_tests "$room" | sed "s|^|$build/tests/|" |
    xargs -P "$jobs" -I{} sh -c 'timeout 600 "$1" >/dev/null 2>&1' _ {}
}

printf '%-12s %-42s %-15s %s\n' room where result break
killed=0 survived=0 broken=0
for i in "${!rooms[@]}"; do
  room=${rooms[i]} file=${files[i]}
  chosen "$room" || continue
  path="$copy/$file"
  cp -p "$path" "$scratch/original"
  line="$(grep -nF -- "${froms[i]}" "$path" | head -1 | cut -d: -f1 || true)"
  if ! apply "$path" "${froms[i]}" "${tos[i]}"; then
    result=stale
    broken=$((broken + 1))
  elif ! cmake --build "$build" -j "$jobs" --target $(room_tests "$room") >"$scratch/mutant.log" 2>&1; then
    result="does not build"
    broken=$((broken + 1))
  elif run_tests "$room"; then
    result=SURVIVED
    survived=$((survived + 1))
  else
    result=killed
    killed=$((killed + 1))
  fi
  # Back as it was, with its old time, so that the next build sees the change back.
  cp -p "$scratch/original" "$path"
  touch "$path"
  printf '%-12s %-42s %-15s %s\n' "$room" "${file#src/}:${line:-?}" "$result" "${whats[i]}"
done
echo "$((killed + survived + broken)) breaks: $killed killed, $survived survived, $broken not applied"
((survived == 0 && broken == 0))
