#!/usr/bin/env bash
# Builds a release build and runs every benchmark; each prints its own figures
# and ratios against a standard tool run side by side.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --tests
# ripgrep is one of the tools the searches are measured against.
if ! command -v rg >/dev/null; then
  if [[ $(id -u) == 0 ]]; then
    apt-get install -y ripgrep >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y ripgrep >/dev/null; } ||
      echo "bench: ripgrep could not be installed; rg is left out"
  else
    echo "bench: rg is not installed and this is not root; rg is left out"
  fi
fi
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
