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
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHE_FUZZ=ON -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
failed=0
for target in "$build"/fuzz/*_fuzz; do
  name="$(basename "$target")"
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  cp -n "$root/fuzz/corpus/$name"/* "$corpus"/
  echo "fuzzing $name for $seconds s"
  status=0
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$findings.log" 2>&1 || status=$?
  grep -E '^stat::|^Done |ERROR|WARNING|runtime error:' "$findings.log" || true
  grep -q 'runtime error:' "$findings.log" && ((status == 0)) && status=1
  for finding in "$findings"/*; do
    [[ -e $finding ]] || continue
    echo "reproducer: $finding (commit it under fuzz/corpus/$name to make it a unit-test case)" >&2
    od -A d -t x1 "$finding" | head -20 >&2
    status=1
  done
  ((status == 0)) || { echo "$name: FINDING (exit status $status)" >&2; failed=1; }
done
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHE_SANITIZE=ON -DHE_BENCH=OFF >/dev/null
cmake --build "$root/build-asan" --target session_fuzz_test
HE_FUZZ_SECONDS="$seconds" "$root/build-asan/tests/session_fuzz_test" || failed=1
exit "$failed"
