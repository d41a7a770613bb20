#!/usr/bin/env bash
# Makes sure the build (and with --tests, the test) tools are present: installs
# what is missing when run as root, otherwise names the exact apt-get line.
set -euo pipefail

# package:how to tell it is there (a command, or a path)
needs=(cmake:cmake g++:g++ ninja-build:ninja)
if [[ "${1:-}" == "--tests" ]]; then
  needs+=(libgtest-dev:/usr/include/gtest/gtest.h tmux:tmux ncurses-bin:infocmp
          ncurses-term:/usr/share/terminfo/v/vt220 clang:clang++
          libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
          clang-format:clang-format)
  # Wanted, not needed: without it scripts/test.sh skips the tidy check and says so.
  wants=(clang-tidy:clang-tidy)
fi

# Whether the package's probe (a command, or a path) is there.
present() {
  local probe="${1#*:}"
  if [[ "$probe" == /* ]]; then
    [[ -e "$probe" ]]
  else
    command -v "$probe" >/dev/null 2>&1
  fi
}

missing=()
for need in "${needs[@]}"; do
  present "$need" || missing+=("${need%%:*}")
done
wanted=()
for want in "${wants[@]+"${wants[@]}"}"; do
  present "$want" || wanted+=("${want%%:*}")
done

install() {
  echo "installing: $*" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "$@" >/dev/null
}

if [[ $(id -u) -ne 0 ]]; then
  ((${#wanted[@]} == 0)) || echo "not installed (optional): ${wanted[*]}" >&2
  ((${#missing[@]} == 0)) && exit 0
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]} ${wanted[*]}" >&2
  exit 1
fi
((${#missing[@]} == 0)) || install "${missing[@]}"
((${#wanted[@]} == 0)) || install "${wanted[@]}" || echo "could not install: ${wanted[*]}" >&2
