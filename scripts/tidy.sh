#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy: scripts/tidy.sh BUILD_DIR [FILE...].
# Without files it checks every source of src/, tests/support/ and bench/ that
# the build compiles (its compile_commands.json); the headers they include
# are checked with them. Test files follow GoogleTest's own conventions and
# are left out. Exits 0 when there is no finding, 1 on findings (shown), 77
# when clang-tidy is not installed.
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
if ((${#files[@]} == 0)); then
  mapfile -t files < <(compiled)
fi
((${#files[@]} > 0)) || exit 0

# Function templates are parsed only where they are instantiated, at the end
# of the file: most of the standard library's never are, and their bodies
# were a sixth of the time. What this can hide: the body of a function
# template, or of a member function of a class template (not a constexpr
# one, not one returning auto), that no file checked here instantiates or
# calls, such as a template in a header that only test files use. A name in
# a template body that does not depend on its parameters is looked up with
# the whole file seen, so an overload declared after the template could be
# the one checked (GCC's build still binds it as the language says). A run
# of every check with and without it found the same in our files.
lazy_templates=--extra-arg=-fdelayed-template-parsing

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "${HE_TIDY_JOBS:-$(nproc)}" "$tidy" -p "$build" --quiet "$lazy_templates" >"$report" 2>/dev/null ||
  status=$?
if ((status != 0)) || grep -q ': \(warning\|error\): ' "$report"; then
  grep -A 3 ': \(warning\|error\): ' "$report" >&2 || cat "$report" >&2
  echo "clang-tidy: $(grep -c ': \(warning\|error\): ' "$report" || true) finding(s)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
