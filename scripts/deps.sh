#!/usr/bin/env bash
# Makes sure the build (and with --tests, the test) tools are present: installs
# what is missing when run as root, otherwise names the exact apt-get line.
# The runtimes of libFuzzer and the sanitizers are those of the clang that is
# (or will be) installed: clang itself says where it looks, and its major
# version names the package.
set -euo pipefail

with_tests=0
[[ "${1:-}" == "--tests" ]] && with_tests=1

# package:how to tell it is there (a command, or a path)
base_needs=(cmake:cmake g++:g++ ninja-build:ninja)
test_needs=(libgtest-dev:/usr/include/gtest/gtest.h tmux:tmux ncurses-bin:infocmp
            ncurses-term:/usr/share/terminfo/v/vt220 clang:clang++ clang-format:clang-format
            clang-tidy:clang-tidy)

missing_of() {
  local need pkg probe
  for need in "$@"; do
    pkg="${need%%:*}"
    probe="${need#*:}"
    if [[ "$probe" == /* ]]; then
      [[ -e "$probe" ]] || echo "$pkg"
    else
      command -v "$probe" >/dev/null 2>&1 || echo "$pkg"
    fi
  done
}

# Whether the installed clang finds one of its runtimes (fuzzer, asan, ...):
# it answers a file name with the full path when it has the file, with the
# bare name otherwise.
clang_runtime_present() {
  local runtime=$1 arch name found
  arch="$(uname -m)"
  for name in "libclang_rt.$runtime-$arch.a" "libclang_rt.$runtime.a"; do
    found="$(clang++ -print-file-name="$name" 2>/dev/null)" || continue
    [[ "$found" == /* && -e "$found" ]] && return 0
  done
  local runtime_dir
  runtime_dir="$(clang++ -print-runtime-dir 2>/dev/null)" || return 1
  [[ -e "$runtime_dir/libclang_rt.$runtime.a" || -e "$runtime_dir/libclang_rt.$runtime-$arch.a" ]]
}

# The fuzzers and the sanitizer builds are clang's; one package holds all
# their runtimes.
clang_runtimes_present() {
  local runtime
  for runtime in fuzzer asan ubsan_standalone tsan; do
    clang_runtime_present "$runtime" || return 1
  done
}

# The major version of the installed clang, or of the one the clang package
# would bring (its dependency clang-NN) when none is installed yet.
clang_major() {
  if command -v clang++ >/dev/null 2>&1; then
    clang++ -dumpversion | cut -d. -f1
    return
  fi
  apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1
}

# The package that holds the runtimes: the versioned one where the release has
# it (Debian 12 and 13 both do), else the unversioned one (Debian 13).
clang_runtime_package() {
  local major
  major="$(clang_major)"
  if [[ -n "$major" ]] && apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
    echo "libclang-rt-$major-dev"
  else
    echo libclang-rt-dev
  fi
}

missing_now() {
  missing_of "${base_needs[@]}"
  ((with_tests)) || return 0
  missing_of "${test_needs[@]}"
  if ! command -v clang++ >/dev/null 2>&1 || ! clang_runtimes_present; then
    clang_runtime_package
  fi
}

install_as_root() {
  export DEBIAN_FRONTEND=noninteractive
  echo "deps: installing $*" >&2
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

mapfile -t missing < <(missing_now)
((${#missing[@]} == 0)) && exit 0
if [[ $(id -u) -eq 0 ]]; then
  install_as_root "${missing[@]}"
  # The runtime package was named from the clang package's dependency; the
  # clang now installed is asked again.
  mapfile -t missing < <(missing_now)
  ((${#missing[@]} == 0)) && exit 0
  install_as_root "${missing[@]}"
  mapfile -t missing < <(missing_now)
  ((${#missing[@]} == 0)) && exit 0
  echo "deps: still missing after the install: ${missing[*]}" >&2
  exit 1
fi
echo "deps: missing packages; install them with:" >&2
if command -v sudo >/dev/null 2>&1; then
  echo "  sudo apt-get install -y ${missing[*]}" >&2
else
  echo "  (as root) apt-get install -y ${missing[*]}" >&2
fi
exit 1
