#!/usr/bin/env bash
# Builds he and runs it on the named file, or on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
cmake --build "$root/build-run" --target he >/dev/null
if (($# == 0)); then
  # Work on a private copy so the bundled sample stays pristine.
  workdir="$(mktemp -d)"
  trap 'rm -rf "$workdir"' EXIT
  cp "$root/samples/sample.bin" "$workdir/sample.bin"
  "$root/build-run/he" "$workdir/sample.bin"
  exit
fi
exec "$root/build-run/he" "$@"
