#!/usr/bin/env bash
# Makes sure the build and test tools are present: installs them when run as
# root, otherwise names the exact apt-get line and stops.
set -euo pipefail

need_tests="${1:-}"
packages=(cmake g++ ninja-build)
commands=(cmake g++ ninja)
if [[ "$need_tests" == "--tests" ]]; then
  packages+=(libgtest-dev tmux ncurses-bin ncurses-term clang)
  commands+=(tmux infocmp clang++)
fi

missing=()
for i in "${!packages[@]}"; do
  pkg="${packages[$i]}"
  case "$pkg" in
    libgtest-dev) [[ -f /usr/include/gtest/gtest.h ]] || missing+=("$pkg") ;;
    ncurses-term) [[ -e /usr/share/terminfo/r/rxvt-unicode-256color || -e /lib/terminfo/r/rxvt-unicode-256color ]] || missing+=("$pkg") ;;
    *) command -v "${commands[$i]:-$pkg}" >/dev/null 2>&1 || missing+=("$pkg") ;;
  esac
done

if ((${#missing[@]} == 0)); then exit 0; fi
if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
else
  echo "missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
