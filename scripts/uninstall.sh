#!/usr/bin/env bash
# Undoes scripts/install.sh: removes the files its manifest lists and the
# directories it made, under the same prefix (/usr/local for root, ~/.local
# for anyone else, or HE_PREFIX). A directory that holds something else by now
# stays, and is named.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=lib/install_prefix.sh
source "$root/scripts/lib/install_prefix.sh"

prefix="$(install_prefix)"
manifest="$(install_manifest "$prefix")"
if [[ ! -f $manifest ]]; then
  echo "uninstall: no install of he under $prefix ($manifest is missing); nothing removed" >&2
  exit 1
fi

path_of() { if [[ $1 == . ]]; then printf '%s\n' "$prefix"; else printf '%s\n' "$prefix/$1"; fi; }

mapfile -t files < <(sed -n 's/^file //p' "$manifest")
# A directory's path is longer than its parent's: the longest go first.
mapfile -t dirs < <(sed -n 's/^dir //p' "$manifest" | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)

for file in "${files[@]}"; do
  rm -f -- "$(path_of "$file")"
done
kept=()
for dir in "${dirs[@]}"; do
  path="$(path_of "$dir")"
  [[ -d $path ]] || continue
  rmdir -- "$path" 2>/dev/null || kept+=("$path")
done
echo "uninstall: removed he from $prefix"
((${#kept[@]} == 0)) || printf 'uninstall: kept %s (it holds files of others)\n' "${kept[@]}" >&2
