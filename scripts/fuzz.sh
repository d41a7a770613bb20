#!/usr/bin/env bash
# Longer fuzzing on demand: scripts/fuzz.sh [seconds-per-target]. Each libFuzzer
# target starts from its committed seeds (fuzz/corpus/<target>) and keeps what
# it learns in build-fuzz/corpus/<target>; findings go to
# build-fuzz/findings/<target>. Then the random session driver runs as long
# under the sanitizers. Exits non-zero on any finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-300}"
build="$root/build-fuzz"
# shellcheck source=lib/fuzz_runner.sh
source "$root/scripts/lib/fuzz_runner.sh"
build_fuzzers "$build"
failed=0
for target in "$build"/fuzz/*_fuzz; do
  name="$(basename "$target")"
  fuzz_target "$target" "$seconds" "$build/corpus/$name" "$build/findings/$name" ||
    { echo "$name: FINDING" >&2; failed=1; }
done
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHE_SANITIZE=ON -DHE_BENCH=OFF >/dev/null
cmake --build "$root/build-asan" --target fuzz_tests
HE_FUZZ_SECONDS="$seconds" "$root/build-asan/tests/fuzz_tests" --gtest_filter='SessionFuzzTest.*' || failed=1
exit "$failed"
