#!/usr/bin/env bash
# Builds he (the program only, in build-run/) and runs it on the named file,
# or on a private copy of the bundled sample. Words starting with - go to he
# as options, so `scripts/run.sh --version` builds and answers without a
# terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-run"
"$root/scripts/deps.sh"
echo "run: building he in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
# Ninja shows its progress ([12/40] ...) on one line in a terminal.
cmake --build "$build" --target he
if (($# == 0)); then
  # Work on a private copy so the bundled sample stays pristine.
  workdir="$(mktemp -d)"
  trap 'rm -rf "$workdir"' EXIT
  cp "$root/samples/sample.bin" "$workdir/sample.bin"
  echo "run: he on a copy of samples/sample.bin" >&2
  "$root/build-run/he" "$workdir/sample.bin"
  exit
fi
echo "run: he $*" >&2
exec "$build/he" "$@"
