#!/usr/bin/env bash
# Builds everything and runs all tests twice: a normal build, and one under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" --tests
jobs="$(nproc)"
run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DHE_SANITIZE=ON -DHE_BENCH=OFF
# The fuzz targets, briefly (HE_FUZZ_SECONDS each; longer runs on demand with
# scripts/fuzz.sh).
fuzz_build="$root/build-fuzz"
cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHE_FUZZ=ON -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j "$jobs"
for target in "$fuzz_build"/fuzz/*_fuzz; do
  corpus="$(mktemp -d)"
  seeds="$root/fuzz/corpus/$(basename "$target")"
  [[ -d "$seeds" ]] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $(basename "$target") for ${HE_FUZZ_SECONDS:-15} s"
  "$target" -max_total_time="${HE_FUZZ_SECONDS:-15}" -print_final_stats=1 "$corpus" 2>&1 | grep -E "stat::number_of_executed_units|ERROR|Done" || true
  "$target" -runs=0 "$corpus" >/dev/null 2>&1 || { echo "fuzz target $(basename "$target") failed" >&2; exit 1; }
  rm -rf "$corpus"
done

# The install puts the binary and the manual page under the prefix.
prefix="$(mktemp -d)"
cmake --install "$root/build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/he" && test -f "$prefix/share/man/man1/he.1" || { echo "install incomplete" >&2; exit 1; }
rm -rf "$prefix"

echo "all tests passed"
