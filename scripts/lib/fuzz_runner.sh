# The libFuzzer runner that scripts/test.sh and scripts/fuzz.sh share; sourced,
# not run. Needs $root (the source tree).

# Configures and builds the libFuzzer targets (clang) in the given directory,
# only they and the rooms they link, with line tables for the reports' stacks;
# HE_BUILD_NICE runs the compilers at that niceness.
build_fuzzers() {
  local build=$1
  local nice_command=()
  [[ -n ${HE_BUILD_NICE:-} ]] && nice_command=(nice -n "$HE_BUILD_NICE")
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DHE_FUZZ=ON -DHE_WERROR=ON -DHE_TESTS=OFF -DHE_BENCH=OFF \
    >/dev/null && "${nice_command[@]}" cmake --build "$build" -j "${jobs:-$(nproc)}" --target he_fuzzers
}

# fuzz_target TARGET SECONDS CORPUS FINDINGS
# Runs one target for SECONDS from its committed seeds (fuzz/corpus/<name>,
# added to what CORPUS already holds), findings written to FINDINGS and the
# log to FINDINGS.log. Any finding (crash, leak, timeout, out-of-memory,
# sanitizer report) fails it: the report and each reproducer, byte by byte,
# go to stderr. Returns 0 when clean, 1 on a finding, 2 without seeds.
fuzz_target() {
  local target=$1 seconds=$2 corpus=$3 findings=$4 name status=0
  name="$(basename "$target")"
  local log="$findings.log"
  mkdir -p "$corpus" "$findings"
  if [[ ! -d $root/fuzz/corpus/$name ]]; then
    echo "no seeds in fuzz/corpus/$name" >&2
    return 2
  fi
  cp -n "$root/fuzz/corpus/$name"/* "$corpus"/
  echo "fuzzing $name for $seconds s"
  # Undefined behaviour stops the target as a crash does, with a reproducer.
  UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
  grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
  grep -q 'runtime error:' "$log" && ((status == 0)) && status=1
  if ((status == 0)) && [[ -z $(ls -A "$findings") ]]; then
    return 0
  fi
  grep -E -A 12 'ERROR|WARNING|runtime error:|==[0-9]+==' "$log" | head -40 >&2 || true
  echo "fuzz target $name failed (exit status $status); log: $log" >&2
  local finding
  for finding in "$findings"/*; do
    [[ -e $finding ]] || continue
    echo "reproducer: $finding" >&2
    od -A d -t x1 "$finding" | head -20 >&2
    echo "replay: $target $finding" >&2
  done
  echo "commit the reproducer under fuzz/corpus/$name/: the unit tests then replay it" >&2
  return 1
}
