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
fi

missing=()
for need in "${needs[@]}"; do
  pkg="${need%%:*}"
  probe="${need#*:}"
  if [[ "$probe" == /* ]]; then
    [[ -e "$probe" ]] || missing+=("$pkg")
  else
    command -v "$probe" >/dev/null 2>&1 || missing+=("$pkg")
  fi
done

((${#missing[@]} == 0)) && exit 0
if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
