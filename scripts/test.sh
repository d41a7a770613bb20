#!/usr/bin/env bash
# Builds everything and runs all tests: the house style, a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer (unit tests and the
# end-to-end scripts in tmux), clang-tidy on the sources, the unit tests under
# ThreadSanitizer, the libFuzzer targets, and the install and uninstall. Every
# build treats warnings as errors. Ends with the time of each step and one line
# counting what passed, failed and was skipped, each skip listed with its
# reason above it; exits non-zero when anything failed.
# The three suites run side by side, each building and then testing; builds
# run niced and one suite's tests at a time, so tests get the processors
# first. Every suite's tests get a scratch home and temporary directory,
# which must be empty after them, and the user's home must hold no new name
# of the user's after the run.
# Its build directories are its own (build/, build-asan/, build-tsan/,
# build-fuzz/): the run script builds in build-run/ and the README's install
# in build-install/.
# Works from an exported tree without .git too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${HE_JOBS:-$(nproc)}"
fuzz_seconds="${HE_FUZZ_SECONDS:-15}"

# The run's own scratch: the results, and the home and the temporary
# directory every test is given, which are to be empty after each suite.
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/he-test-run.XXXXXX")"
# The temporary directory as open as /tmp: tests run by root hand their
# scratch folders to an unprivileged user, who must reach them.
chmod 0755 "$run_dir"
mkdir "$run_dir/home" && mkdir -m 1777 "$run_dir/tmp"
# One line per outcome: "pass <name>", "fail <name>", "skip <name>: <reason>".
results="$run_dir/results"
: >"$results"
record() { printf '%s\n' "$*" >>"$results"; }

# Every way out ends with the summary line, also a stop before the builds.
finish() {
  local status=$?
  trap - EXIT
  if ((status != 0)) && ! grep -q '^fail ' "$results"; then
    record "fail test.sh (stopped early with exit status $status)"
  fi
  summarise || status=1
  rm -rf "$run_dir"
  exit "$status"
}
trap finish EXIT

# The sources the style check covers: the tracked ones in a git checkout,
# else those in the tree (an exported release has no .git), build output left out.
style_sources() {
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z '*.cpp' '*.h'
  else
    (cd "$root" && find . \( -path './build*' -o -path './obj-*' -o -path './debian' \) -prune -o \
      -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0')
  fi
}

# The house style first: a drift fails at once, before minutes of building.
check_format() {
  local unformatted
  if ! unformatted="$(cd "$root" && style_sources | xargs -0 clang-format --dry-run -Werror 2>&1)"; then
    printf '%s\n' "$unformatted" | grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u |
      sed 's/^/not formatted: /' >&2
    echo "run: clang-format -i on the files named above" >&2
    record "fail style (clang-format; nothing was built)"
    exit 1
  fi
  # clang-format 14 (Debian 12) and 19 (Debian 13) lay out "struct stat st {};"
  # differently, so the one form both keep is asked for.
  local split_forms
  split_forms="$(cd "$root" && style_sources | xargs -0 grep -nE 'struct [A-Za-z_]+ [A-Za-z_]+ \{' |
    grep -v ' final {' || true)"
  if [[ -n $split_forms ]]; then
    printf '%s\n' "$split_forms" | sed 's/^/formatted apart by clang-format 14 and 19 (write "= {}"): /' >&2
    record "fail style (a struct value initialised as \"name {}\"; nothing was built)"
    exit 1
  fi
  # Two more: a member pointer's name ("T C::*name", 19 writes "T C::* name")
  # and a block on one line ("{ f(); }", which 19 breaks up).
  split_forms="$(cd "$root" && style_sources | xargs -0 grep -nE '::\*[A-Za-z_]|^ *\{ .*; \}$' || true)"
  if [[ -n $split_forms ]]; then
    printf '%s\n' "$split_forms" |
      sed 's/^/formatted apart by clang-format 14 and 19 (name the member pointer type; no one-line block): /' >&2
    record "fail style (a member pointer's name or a one-line block; nothing was built)"
    exit 1
  fi
  record "pass style"
}

# Turns ctest's JUnit file into result lines. A skip's reason is the script's
# "skipped: ..." line, or the message under GoogleTest's "Skipped" line.
junit_results() {
  local file=$1 label=$2
  awk -v label="$label" '
    function unescape(s) {
      gsub(/&quot;/, "\"", s); gsub(/&apos;/, "'\''", s); gsub(/&lt;/, "<", s)
      gsub(/&gt;/, ">", s); gsub(/&amp;/, "\\&", s); return s
    }
    function finish() {
      if (name == "") return
      if (status == "run") print "pass " label name
      else if (status == "fail") print "fail " label name
      else print "skip " label name ": " (reason != "" ? reason : "no reason given (" status ")")
      name = ""
    }
    /<testcase name="/ {
      finish()
      line = $0
      sub(/.*<testcase name="/, "", line); name = line; sub(/".*/, "", name)
      sub(/  # GetParam.*/, "", name); name = unescape(name)
      status = line; sub(/.* status="/, "", status); sub(/".*/, "", status)
      reason = ""; after_gtest_skip = 0
    }
    {
      text = unescape($0); sub(/.*<system-out>/, "", text)
      if (after_gtest_skip && reason == "") { reason = text; after_gtest_skip = 0 }
      else if (text ~ /: Skipped$/) after_gtest_skip = 1
      else if (reason == "" && text ~ /^skipped: /) { reason = text; sub(/^skipped: /, "", reason) }
    }
    END { finish() }
  ' "$file"
}

# A build directory made by hand with another generator (as an older install
# command did with build/) cannot be reused: said plainly, not as CMake's error.
other_generator() {
  local cache="$1/CMakeCache.txt"
  [[ -f $cache ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"
}

# A build directory of this script's that an earlier run configured with
# another compiler (the sanitizer builds were GCC's): CMake cannot switch a
# configured tree's compiler, so its cache goes and it is configured afresh.
forget_other_compiler() {
  local dir=$1 arg wanted="" cached
  shift
  for arg in "$@"; do
    [[ $arg == -DCMAKE_CXX_COMPILER=* ]] && wanted="$(command -v "${arg#*=}" || true)"
  done
  [[ -n $wanted && -f $dir/CMakeCache.txt ]] || return 0
  cached="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")"
  if [[ $cached != "$wanted" ]]; then
    rm -rf "${dir:?}/CMakeCache.txt" "${dir:?}/CMakeFiles"
  fi
}

# Niceness of the work besides the tests, which run at the script's own and
# so get the processors first: they watch clocks and screens. The builds are
# staggered, each a step nicer than the one before, so that each suite's
# tests can run while the next suite still builds, rather than all three
# builds finishing together and the tests then running alone.
nice_normal=4
nice_asan=7
nice_tsan=10
nice_tidy=13
nice_fuzz=16

# "build_suite NICENESS DIR LABEL CMAKE-ARGS...": configures and builds one
# suite; false, and recorded, when it cannot.
build_suite() {
  local niceness="$1" dir="$2" label="$3"
  shift 3
  if other_generator "$dir"; then
    record "fail ${label}build ($dir was made with another generator; remove it and run again)"
    return 1
  fi
  forget_other_compiler "$dir" "$@"
  local started=$SECONDS
  # Each test binary's files compiled as one unit (tests/CMakeLists.txt): a
  # quarter less to compile, and a name two test files of a folder share fails.
  if ! cmake -S "$root" -B "$dir" -G Ninja -DHE_UNITY_TESTS=ON "$@" >/dev/null ||
    ! nice -n "$niceness" cmake --build "$dir" -j "$jobs"; then
    record "fail ${label}build (nothing of it could run)"
    return 1
  fi
  took "${label:-normal/}build" "$started"
}

# Runs one suite's tests, one suite at a time: two at once would halve the
# processors each test gets and make the tests' clocks lie.
test_suite() {
  local dir="$1" label="$2"
  local junit="$dir/ctest-results.xml"
  rm -f "$junit"
  (
    flock 9
    local started=$SECONDS
    # A failing test must not stop the run: the summary counts it.
    # ctest_exclude names labels the suite leaves out.
    # Every unit test takes one of the $jobs processors the resource file
    # offers; the end-to-end scripts, which mostly wait for a screen in
    # tmux, take none, so up to $e2e_beside of them run beside the unit tests.
    HOME="$run_dir/home" TMPDIR="$run_dir/tmp" \
      ctest --test-dir "$dir" --output-on-failure -j "$((jobs + e2e_beside))" \
      --resource-spec-file "$run_dir/resources.json" --output-junit "$junit" \
      ${ctest_exclude:+--label-exclude "$ctest_exclude"} || true
    check_left_behind "$label"
    took "${label:-normal/}tests" "$started"
  ) 9>"$run_dir/tests.lock"
  if [[ -s $junit ]]; then
    junit_results "$junit" "$label" >>"$results"
  else
    record "fail ${label}ctest (no results written)"
  fi
}

# The processors ctest hands to the unit tests, one each.
e2e_beside=4
printf '{"version":{"major":1,"minor":0},"local":[{"cpu":[{"id":"0","slots":%d}]}]}\n' \
  "$jobs" >"$run_dir/resources.json"

# "took NAME START": how long a step took, for the table at the end.
took() { printf '%-18s %4d s\n' "$1" "$((SECONDS - $2))" >>"$run_dir/times"; }

# The tests' home and temporary directory are empty again after a suite:
# a history a shell wrote, a file a test forgot. What is left is named, and
# cleared for the next suite.
check_left_behind() {
  local label=$1 left
  left="$(cd "$run_dir" && find home tmp -mindepth 1 -maxdepth 3 | sort | head -n 10 | paste -sd' ' -)"
  if [[ -n $left ]]; then
    record "fail ${label}nothing left behind (the tests left: $left)"
    rm -rf "${run_dir:?}/home" "${run_dir:?}/tmp" && mkdir "$run_dir/home" && mkdir -m 1777 "$run_dir/tmp"
  else
    record "pass ${label}nothing left behind"
  fi
}

# The names in the user's home that are the user's own, one a line.
own_names() {
  find "$HOME" -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%p\n' 2>/dev/null | sort
}

# A test that wrote straight into the user's real home, past the one it was
# given: a name there that was not before the run and is still there a few
# seconds on (another program's passing file is gone by then). /tmp is not
# compared so: other programs come and go there all the time, and whatever
# the tests make in a temporary directory lands in the one they are given,
# which each suite must leave empty.
check_home() {
  local new
  new="$(comm -13 <(printf '%s\n' "$names_before") <(own_names))"
  if [[ -n $new ]]; then
    sleep 5
    new="$(comm -12 <(printf '%s\n' "$new") <(own_names))"
  fi
  if [[ -n $new ]]; then
    record "fail home as it was (new: $(printf '%s\n' "$new" | head -n 10 | paste -sd' ' -))"
  else
    record "pass home as it was"
  fi
}

# shellcheck source=lib/fuzz_runner.sh
source "$root/scripts/lib/fuzz_runner.sh"

# Each libFuzzer target for fuzz_seconds from its committed seeds; a finding's
# reproducer is kept in a scratch folder.
build_fuzz_targets() {
  local started=$SECONDS
  if HE_BUILD_NICE="$nice_fuzz" build_fuzzers "$root/build-fuzz"; then
    took fuzz/build "$started"
    touch "$run_dir/fuzz-built"
  else
    record "fail fuzz/build (no target could run)"
  fi
}

# Each target on a processor of its own, side by side, once nothing else
# runs: a fuzzer's 15 seconds are worth as much as it gets of a processor.
run_fuzzers() {
  local started=$SECONDS target
  [[ -e $run_dir/fuzz-built ]] || return 0
  for target in "$root/build-fuzz"/fuzz/*_fuzz; do
    [[ -x $target ]] || continue
    fuzz_one "$target" &
  done
  wait
  took fuzz/run "$started"
}

fuzz_one() {
  local target=$1 name work status=0
  name="$(basename "$target")"
  work="$(mktemp -d)"
  fuzz_target "$target" "$fuzz_seconds" "$work/corpus" "$work/findings" >"$work.log" 2>&1 || status=$?
  cat "$work.log" && rm -f "$work.log"
  case $status in
    0) record "pass fuzz/$name" && rm -rf "$work" ;;
    2) record "fail fuzz/$name (no seeds in fuzz/corpus/$name)" ;;
    *) record "fail fuzz/$name (reproducer in $work/findings)" ;;
  esac
}

# clang-tidy with .clang-tidy on what the normal build compiled: no findings.
check_tidy() {
  local status=0 started=$SECONDS
  HE_TIDY_JOBS="$jobs" nice -n "$nice_tidy" "$root/scripts/tidy.sh" "$root/build" || status=$?
  took tidy "$started"
  case $status in
    0) record "pass tidy" ;;
    77) record "skip tidy: clang-tidy is not installed (scripts/deps.sh --tests as root installs it)" ;;
    *) record "fail tidy (findings above)" ;;
  esac
}

# The README's install and uninstall from this script's own build, under a
# scratch prefix that goes again: a stripped binary that runs, the manual
# page, and after the uninstall the prefix exactly as it was, someone else's
# file in it included. Nothing of the user's (an installed he) is touched.
check_install() {
  local stage prefix before
  stage="$(mktemp -d)"
  prefix="$stage/prefix"
  mkdir -p "$prefix/share/man" && touch "$prefix/share/man/not-ours"
  before="$(cd "$stage" && find . | sort)"
  if ! HE_PREFIX="$prefix" HE_INSTALL_FROM="$root/build" "$root/scripts/install.sh" >/dev/null 2>&1; then
    record "fail install (scripts/install.sh failed)"
  elif [[ ! -x $prefix/bin/he || ! -f $prefix/share/man/man1/he.1 ]]; then
    record "fail install (binary or manual page missing)"
  elif readelf -S "$prefix/bin/he" | grep -q ' \.symtab'; then
    record "fail install (the binary is not stripped)"
  elif ! "$prefix/bin/he" --version | grep -q '^License MIT'; then
    record "fail install (the installed he does not answer --version)"
  elif ! HE_PREFIX="$prefix" "$root/scripts/uninstall.sh" >/dev/null; then
    record "fail install (scripts/uninstall.sh failed)"
  elif [[ "$(cd "$stage" && find . | sort)" != "$before" ]]; then
    record "fail install (the uninstall did not leave the prefix as it was)"
  else
    record "pass install"
  fi
  rm -rf "$stage" "$root/build/install_manifest.txt"
}

summarise() {
  local passed failed skipped
  passed=$(grep -c '^pass ' "$results" || true)
  failed=$(grep -c '^fail ' "$results" || true)
  skipped=$(grep -c '^skip ' "$results" || true)
  echo
  if [[ -s $run_dir/times ]]; then
    echo "time per step (the suites run side by side, so the steps overlap):"
    sed 's/^/  /' "$run_dir/times"
    echo "  whole run          $(printf '%4d' "$SECONDS") s"
  fi
  sed -n 's/^skip /skipped: /p' "$results"
  sed -n 's/^fail /FAILED: /p' "$results"
  echo "$passed passed, $failed failed, $skipped skipped"
  ((failed == 0))
}

if ! "$root/scripts/deps.sh" --tests; then
  record "fail deps (missing packages: see the line above)"
  exit 1
fi
check_format
names_before="$(own_names)"

# The suites, each a lane of its own that builds and then tests; the lanes
# run side by side, so that one lane's builds use what another's tests leave
# idle. Each lane's output is shown whole when it ends.
normal_lane() {
  if build_suite "$nice_normal" "$root/build" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${line_tables[@]}" -DHE_TEST_FILES_OPTIMIZE=-O1 -DHE_WERROR=ON; then
    test_suite "$root/build" ""
  fi
  check_install
  check_tidy
  build_fuzz_targets
}
asan_lane() {
  build_suite "$nice_asan" "$root/build-asan" "asan/" "${sanitizer_compiler[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DHE_SANITIZE=ON -DHE_BENCH=OFF -DHE_WERROR=ON || return 0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    test_suite "$root/build-asan" "asan/"
}
# The helper threads (the scan's read-ahead, the background close) under
# ThreadSanitizer: every unit test but those whose children end by signals,
# which ThreadSanitizer delivers late, at its own safe points.
tsan_lane() {
  build_suite "$nice_tsan" "$root/build-tsan" "tsan/" "${sanitizer_compiler[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${tsan_flags[@]}" -DHE_TEST_FILES_OPTIMIZE=-O0 \
    -DHE_TSAN=ON -DHE_BENCH=OFF -DHE_WERROR=ON || return 0
  ctest_exclude='e2e|signals' TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    test_suite "$root/build-tsan" "tsan/"
}
# Line tables are all a stack in a report needs; full debug information of
# GoogleTest's templates is a third of what the compilers do. The same -O2
# keeps the same warnings. The test files alone at -O1 (the program, its
# libraries and the binary the end-to-end scripts run keep -O2): their
# units compile in 60% of the time, 224 CPU-seconds for the build where -O2
# took 276.
line_tables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The sanitizer builds are clang's: it compiles them in two thirds of GCC's
# time (ASan 188 against 281 CPU-seconds, TSan 219 against 264), its
# ThreadSanitizer runs the tests in two thirds of the time, and its warnings,
# with -Werror, then also reach the test files. GCC's stay in the normal build.
sanitizer_compiler=(-DCMAKE_CXX_COMPILER=clang++)
# ThreadSanitizer's build at -O1: a quarter less to compile than at -O2, and
# its tests ran no slower (58 s against 76 s on two cores). Its test files
# alone at -O0: the build took 214 CPU-seconds instead of 319, its tests 82
# instead of 71. AddressSanitizer's stays at -O0: at -O1 it compiled twice as
# long.
tsan_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG")

declare -A lane_of
for lane in normal_lane asan_lane tsan_lane; do
  ("$lane") >"$run_dir/$lane.log" 2>&1 &
  lane_of[$!]=$lane
done
while ((${#lane_of[@]} > 0)); do
  status=0
  wait -n -p ended "${!lane_of[@]}" || status=$?
  lane=${lane_of[$ended]}
  unset "lane_of[$ended]"
  echo "=== ${lane%_lane} suite"
  cat "$run_dir/$lane.log"
  ((status == 0)) || record "fail ${lane%_lane} suite (stopped early with exit status $status)"
done
echo "=== fuzzers"
run_fuzzers
check_home
