#!/usr/bin/env bash
# Builds a release build and runs every benchmark; each prints its own figures
# and ratios against a standard tool run side by side.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --tests
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for bench in "$build"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" || status=1
done
for script in "$root"/bench/*.sh; do
  [[ -e "$script" ]] || continue
  echo "== $(basename "$script")"
  bash "$script" "$build" || status=1
done
exit $status
