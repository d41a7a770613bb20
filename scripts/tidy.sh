#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy: scripts/tidy.sh BUILD_DIR [FILE...].
# Without files it checks every source of src/, tests/support/ and bench/ that
# the build compiles (its compile_commands.json); the headers they include
# are checked with them. Test files follow GoogleTest's own conventions and
# are left out. A file found clean is checked again only when it, a header
# it includes, clang-tidy or .clang-tidy changed (HE_TIDY_CACHE=0: every
# file). Exits 0 when there is no finding, 1 on findings (shown), 77 when
# clang-tidy is not installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: scripts/tidy.sh BUILD_DIR [FILE...]}" && pwd)"
shift

tidy="$(command -v clang-tidy-14 || command -v clang-tidy || true)"
if [[ -z $tidy ]]; then
  echo "clang-tidy is not installed: scripts/deps.sh --tests installs it" >&2
  exit 77
fi
database="$build/compile_commands.json"
[[ -f $database ]] || { echo "no $database: configure the build first" >&2; exit 1; }

# The files the build compiles under the checked folders.
compiled() {
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$database" | sort -u |
    grep -E "^$root/(src|tests/support|bench)/" || true
}

files=("$@")
full_run=0
if ((${#files[@]} == 0)); then
  full_run=1
  mapfile -t files < <(compiled)
fi
((${#files[@]} > 0)) || exit 0

# A file found clean is not checked again while nothing it is made of has
# changed: its key is the hash of clang-tidy itself (version, binary and
# libraries), every .clang-tidy, the arguments, the file's compile command
# and the content of every file its last build read (ninja's record of the
# object's sources and headers, system headers included). The record is
# trusted only while none of those files is newer than the object, so an
# include added since the build sends the file to clang-tidy again. Only a
# run without findings marks its files; HE_TIDY_CACHE=0 checks everything.
clean_dir="$build/tidy-clean"

tool_identity() {
  "$tidy" --version
  { echo "$tidy"; ldd "$tidy" | awk '$3 ~ /^\// { print $3 }'; } | xargs stat -L -c '%n %s %Y'
  find "$root" -name .clang-tidy -not -path "$root/build*" -not -path "$root/obj-*" -print0 | sort -z |
    xargs -0 cat
}

# "FILE<TAB>OBJECT<TAB>COMMAND" for every compiled file, from the database.
commands_by_file() {
  sed -n 's/^ *"\(command\|file\)": "\(.*\)",\{0,1\}$/\1\t\2/p' "$database" |
    awk -F '\t' '$1 == "command" { command = $2; object = $2
                                   sub(/.* -o /, "", object); sub(/ .*/, "", object) }
                 $1 == "file" { print $2 "\t" object "\t" command }'
}

# "OBJECT<TAB>FILE" for every file each object was built from.
object_inputs() {
  ninja -C "$build" -t deps 2>/dev/null |
    awk '/^[^ ]/ { object = $1; sub(/:$/, "", object); next } NF { print object "\t" $1 }' || true
}

# "stat_and_hash FILE...": "m<TAB>MTIME<TAB>FILE" and "h<TAB>HASH<TAB>FILE" lines.
stat_and_hash() {
  printf '%s\0' "$@" | xargs -0 -r stat -L -c $'m\t%.9Y\t%n' 2>/dev/null
  printf '%s\0' "$@" | xargs -0 -r sha256sum 2>/dev/null | awk '{ print "h\t" $1 "\t" substr($0, 67) }'
}

# The key of each file whose record is current, as "FILE<TAB>KEY".
clean_keys() {
  local identity wanted inputs file text
  identity="$(tool_identity | sha256sum | cut -d' ' -f1)"
  wanted="$(commands_by_file | awk -F '\t' 'NR == FNR { want[$0]; next } $1 in want' \
    <(printf '%s\n' "${files[@]}") -)"
  inputs="$(object_inputs | awk -F '\t' 'NR == FNR { want[$2]; next } $1 in want' <(printf '%s\n' "$wanted") -)"
  [[ -n $inputs ]] || return 0
  # Per file the text its key hashes, from the objects' inputs and each
  # input's time and hash, read once for all.
  while IFS=$'\t' read -r file text; do
    printf '%s\t%s\n' "$file" "$(sha256sum <<<"$text" | cut -d' ' -f1)"
  done < <(
    mapfile -t made_of < <(cut -f2 <<<"$inputs" | sort -u)
    mapfile -t objects < <(cut -f2 <<<"$wanted" | sed "s|^|$build/|")
    awk -F '\t' -v identity="$identity" -v build="$build" '
      function newer(a, b,  x, y) {  # "SECONDS.NANOSECONDS" times
        split(a, x, "."); split(b, y, ".")
        return x[1] + 0 > y[1] + 0 || (x[1] + 0 == y[1] + 0 && x[2] + 0 > y[2] + 0)
      }
      FNR == 1 { part++ }
      part == 1 { if ($1 == "m") mtime[$3] = $2; else hash[$3] = $2; next }
      part == 2 { made_of[$1] = made_of[$1] "\t" $2; next }
      {
        object = build "/" $2
        if (!($2 in made_of) || !(object in mtime)) next
        n = split(substr(made_of[$2], 2), input, "\t"); text = identity " " $3; stale = 0
        for (i = 1; i <= n; i++) {
          if (!(input[i] in hash) || newer(mtime[input[i]], mtime[object])) stale = 1
          text = text " " hash[input[i]] " " input[i]
        }
        if (!stale) print $1 "\t" text
      }' <(stat_and_hash "${made_of[@]}" "${objects[@]}") <(printf '%s\n' "$inputs") <(printf '%s\n' "$wanted")
  )
}

declare -A key_of=()
if [[ ${HE_TIDY_CACHE:-1} != 0 ]]; then
  while IFS=$'\t' read -r file key; do key_of[$file]=$key; done < <(clean_keys)
fi
to_check=()
for file in "${files[@]}"; do
  [[ -n ${key_of[$file]:-} && -e $clean_dir/${key_of[$file]} ]] || to_check+=("$file")
done

# Not -fdelayed-template-parsing, though it saved a sixth of the time here:
# clang-tidy 19 (Debian 13) calls it deprecated for C++20, a finding under
# WarningsAsErrors, and it leaves unchecked every template body that no file
# checked here instantiates.
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
if ((${#to_check[@]} > 0)); then
  printf '%s\0' "${to_check[@]}" |
    xargs -0 -n 4 -P "${HE_TIDY_JOBS:-$(nproc)}" "$tidy" -p "$build" --quiet >"$report" 2>/dev/null ||
    status=$?
fi
if ((status != 0)) || grep -q ': \(warning\|error\): ' "$report"; then
  grep -A 3 ': \(warning\|error\): ' "$report" >&2 || cat "$report" >&2
  echo "clang-tidy: $(grep -c ': \(warning\|error\): ' "$report" || true) finding(s)" >&2
  exit 1
fi
if ((${#key_of[@]} > 0)); then
  # A run over every file keeps only the marks it made or used.
  ((full_run == 0)) || rm -rf "$clean_dir"
  mkdir -p "$clean_dir"
  for file in "${!key_of[@]}"; do : >"$clean_dir/${key_of[$file]}"; done
fi
echo "clang-tidy: ${#files[@]} files, no findings ($((${#files[@]} - ${#to_check[@]})) unchanged since found clean)"
