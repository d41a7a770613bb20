#!/usr/bin/env bash
# Longer fuzzing on demand: scripts/fuzz.sh [seconds-per-target]. Keeps the
# corpora in build-fuzz/corpus and also runs the random session driver.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DHE_FUZZ=ON -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for target in "$build"/fuzz/*_fuzz; do
  corpus="$build/corpus/$(basename "$target")"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" "$corpus"
done
cmake -S "$root" -B "$root/build-asan" -G Ninja -DHE_SANITIZE=ON -DHE_BENCH=OFF >/dev/null
cmake --build "$root/build-asan" --target session_fuzz_test
HE_FUZZ_SECONDS="$seconds" "$root/build-asan/tests/session_fuzz_test"
