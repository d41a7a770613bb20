#!/usr/bin/env bash
# Builds the program alone (in build-install/) and installs it, stripped, with
# its manual page where the shell and man already look: /usr/local for root,
# ~/.local for anyone else (HE_PREFIX names another prefix). What it put there
# and every directory it had to make are listed in a manifest beside them, so
# that scripts/uninstall.sh takes away exactly that and nothing else.
# A file already at one of those places that an earlier install did not put
# there is not overwritten: the install stops and names it.
# HE_INSTALL_FROM installs from an existing build directory instead (the test
# script's own build, say) and builds nothing.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/install_prefix.sh
source "$root/scripts/lib/install_prefix.sh"

prefix="$(install_prefix)"
manifest="$(install_manifest "$prefix")"

build="${HE_INSTALL_FROM:-}"
if [[ -z $build ]]; then
  "$root/scripts/deps.sh"
  build="$root/build-install"
  echo "install: building he in $build" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHE_TESTS=OFF -DHE_BENCH=OFF >/dev/null
  cmake --build "$build" --target he
fi

# The files the install brings, learnt from a staged install: relative to the
# prefix, one a line.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --strip >/dev/null
mapfile -t files < <(cd "$stage$prefix" && find . -type f -printf '%P\n' | sort)
((${#files[@]} > 0)) || { echo "install: the build installs nothing" >&2; exit 1; }
files+=("${manifest#"$prefix"/}")

# Ours from an earlier install: what its manifest lists, directories too.
earlier=()
[[ -f $manifest ]] && mapfile -t earlier <"$manifest"
listed() {
  local entry
  for entry in "${earlier[@]}"; do [[ $entry == "$1" ]] && return 0; done
  return 1
}
for file in "${files[@]}"; do
  if [[ -e $prefix/$file || -L $prefix/$file ]] && ! listed "file $file"; then
    echo "install: $prefix/$file is already there and no earlier install of he put it there;" \
      "nothing installed (remove it, or choose another prefix with HE_PREFIX)" >&2
    exit 1
  fi
done

# The directories this install makes ("." is the prefix itself).
made_dirs=()
for file in "${files[@]}"; do
  dir="$(dirname "$file")"
  while [[ $dir != . && ! -d $prefix/$dir ]]; do
    made_dirs+=("$dir")
    dir="$(dirname "$dir")"
  done
done
[[ -d $prefix ]] || made_dirs+=(.)

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
mkdir -p "$(dirname "$manifest")"
{
  printf 'file %s\n' "${files[@]}"
  # Kept from the earlier install: the directories it made are still ours.
  printf '%s\n' "${earlier[@]}" | grep '^dir ' || true
  ((${#made_dirs[@]} == 0)) || printf 'dir %s\n' "${made_dirs[@]}"
} | awk '!seen[$0]++' >"$manifest.new"
mv "$manifest.new" "$manifest"

echo "install: he in $prefix/bin, its manual page in $prefix/share/man (scripts/uninstall.sh removes them)"
if [[ "$(command -v he || true)" != "$prefix/bin/he" ]]; then
  path_hint "$prefix"
fi
