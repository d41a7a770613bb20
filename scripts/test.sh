#!/usr/bin/env bash
# Builds everything and runs all tests: the house style, a normal build and one
# under AddressSanitizer and UndefinedBehaviorSanitizer (unit tests and the
# end-to-end scripts in tmux), clang-tidy on the sources, the unit tests under
# ThreadSanitizer, the libFuzzer targets, and the install. Every build treats
# warnings as errors. Ends with one line counting what passed, failed and was
# skipped, each skip listed with its reason above it; exits non-zero when
# anything failed.
# Its build directories are its own (build/, build-asan/, build-tsan/,
# build-fuzz/): the run script builds in build-run/ and the README's install
# in build-install/.
# Works from an exported tree without .git too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${HE_JOBS:-$(nproc)}"
fuzz_seconds="${HE_FUZZ_SECONDS:-15}"

# One line per outcome: "pass <name>", "fail <name>", "skip <name>: <reason>".
results="$(mktemp)"
record() { printf '%s\n' "$*" >>"$results"; }

# Every way out ends with the summary line, also a stop before the builds.
finish() {
  local status=$?
  trap - EXIT
  if ((status != 0)) && ! grep -q '^fail ' "$results"; then
    record "fail test.sh (stopped early with exit status $status)"
  fi
  summarise || status=1
  rm -f "$results"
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

run_suite() {
  local dir="$1" label="$2"
  shift 2
  if other_generator "$dir"; then
    record "fail ${label}build ($dir was made with another generator; remove it and run again)"
    return
  fi
  if ! cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null || ! cmake --build "$dir" -j "$jobs"; then
    record "fail ${label}build (nothing of it could run)"
    return
  fi
  local junit="$dir/ctest-results.xml"
  rm -f "$junit"
  # A failing test must not stop the run: the summary counts it. ctest_exclude
  # names labels the suite leaves out.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --output-junit "$junit" \
    ${ctest_exclude:+--label-exclude "$ctest_exclude"} || true
  if [[ -s $junit ]]; then
    junit_results "$junit" "$label" >>"$results"
  else
    record "fail ${label}ctest (no results written)"
  fi
}

# shellcheck source=lib/fuzz_runner.sh
source "$root/scripts/lib/fuzz_runner.sh"

# Each libFuzzer target for fuzz_seconds from its committed seeds; a finding's
# reproducer is kept in a scratch folder.
run_fuzzers() {
  local build="$root/build-fuzz"
  if ! build_fuzzers "$build"; then
    record "fail fuzz/build (no target could run)"
    return
  fi
  local target name work status
  for target in "$build"/fuzz/*_fuzz; do
    name="$(basename "$target")"
    work="$(mktemp -d)"
    status=0
    fuzz_target "$target" "$fuzz_seconds" "$work/corpus" "$work/findings" || status=$?
    case $status in
      0) record "pass fuzz/$name" && rm -rf "$work" ;;
      2) record "fail fuzz/$name (no seeds in fuzz/corpus/$name)" ;;
      *) record "fail fuzz/$name (reproducer in $work/findings)" ;;
    esac
  done
}

# clang-tidy with .clang-tidy on what the normal build compiled: no findings.
check_tidy() {
  local status=0
  "$root/scripts/tidy.sh" "$root/build" || status=$?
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
run_suite "$root/build" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHE_WERROR=ON
check_tidy
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-asan" "asan/" -DCMAKE_BUILD_TYPE=Debug -DHE_SANITIZE=ON -DHE_BENCH=OFF \
  -DHE_WERROR=ON
# The helper threads (the scan's read-ahead, the background close) under
# ThreadSanitizer: every unit test but those whose children end by signals,
# which ThreadSanitizer delivers late, at its own safe points.
ctest_exclude='e2e|signals' TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite "$root/build-tsan" "tsan/" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHE_TSAN=ON \
  -DHE_BENCH=OFF -DHE_WERROR=ON
run_fuzzers
check_install
