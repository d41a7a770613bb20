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

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 4 -P "${HE_TIDY_JOBS:-$(nproc)}" "$tidy" -p "$build" --quiet >"$report" 2>/dev/null ||
  status=$?
if ((status != 0)) || grep -q ': \(warning\|error\): ' "$report"; then
  grep -A 3 ': \(warning\|error\): ' "$report" >&2 || cat "$report" >&2
  echo "clang-tidy: $(grep -c ': \(warning\|error\): ' "$report" || true) finding(s)" >&2
  exit 1
fi
echo "clang-tidy: ${#files[@]} files, no findings"
