# shellcheck shell=bash
# Shared by scripts/install.sh and scripts/uninstall.sh: where he goes and
# where the list of what went there is kept.

# /usr/local for root, ~/.local for anyone else: the places Debian's PATH and
# man already search. HE_PREFIX names another (an absolute path).
install_prefix() {
  local prefix
  if [[ -n ${HE_PREFIX:-} ]]; then
    prefix="$HE_PREFIX"
  elif [[ $(id -u) -eq 0 ]]; then
    prefix=/usr/local
  else
    prefix="${HOME:?HOME is not set}/.local"
  fi
  [[ $prefix == /* ]] || { echo "install: the prefix must be an absolute path, not $prefix" >&2; return 1; }
  printf '%s\n' "${prefix%/}"
}

# Lines "file PATH" and "dir PATH", relative to the prefix ("." is the prefix).
install_manifest() { printf '%s\n' "$1/share/he/install-manifest"; }

# Said when the shell would not find the installed he by its name.
path_hint() {
  local prefix=$1
  echo "install: $prefix/bin is not on your PATH, so the shell does not find he there yet." >&2
  if [[ $prefix == "${HOME:-}/.local" ]]; then
    echo "  Debian's ~/.profile adds ~/.local/bin to PATH at login when the directory exists:" >&2
    echo "  log in again, or run  . ~/.profile  (man finds the manual page through PATH too)." >&2
  else
    echo "  Add it:  export PATH=\"$prefix/bin:\$PATH\"  and for the manual page" \
      " export MANPATH=\"$prefix/share/man:\"" >&2
  fi
}
