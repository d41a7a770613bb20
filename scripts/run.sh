#!/usr/bin/env bash
# Builds he and runs it on the named file, or on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
cmake --build "$root/build" --target he >/dev/null
if (($# == 0)); then
  # Work on a copy so the bundled sample stays pristine.
  sample="${TMPDIR:-/tmp}/he-sample.bin"
  cp "$root/samples/sample.bin" "$sample"
  set -- "$sample"
fi
exec "$root/build/he" "$@"
