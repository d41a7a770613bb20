#!/usr/bin/env bash
# Tries he as a new user and a packager would, on a fresh minimal Debian
# system made with debootstrap: a clean export of the project goes in, and
# inside, as root, it runs the README's run, install and test commands, then
# builds the Debian package, checks it with lintian, installs it with apt and
# asks the installed he for its version. Each step's last lines are printed,
# its whole log kept, and a table of the steps' results ends the run.
#
#   scripts/fresh-system.sh RELEASE [WORKDIR]     e.g. bookworm, trixie
#
# On demand only (it takes minutes and needs root and the network). The mirror
# is the one this machine's apt sources name for Debian. WORKDIR (default
# /var/tmp/he-fresh-RELEASE) holds the system while it runs and the logs
# after; HE_JOBS (default 4) bounds the build jobs inside.
set -euo pipefail

release="${1:?usage: fresh-system.sh RELEASE [WORKDIR]}"
work="${2:-/var/tmp/he-fresh-$release}"
jobs="${HE_JOBS:-4}"
root="$(cd "$(dirname "$0")/.." && pwd)"
target="$work/system"
logs="$work/logs"
# Inside the fresh system: the sources (readable by every user) and the
# package build's own clean copy.
src=/src/he
pkg=/src/pkg/he

[[ $(id -u) == 0 ]] || { echo "fresh-system: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-system: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

# The Debian mirror of this machine's apt sources: the URI given for its own
# release, in the deb822 files or the one-line list.
host_mirror() {
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -e $file ]] || continue
    awk -v want="$codename" '
      /^[ \t]*$/ { if (uri != "" && suite_ok) { print uri; exit } uri = ""; suite_ok = 0; next }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == want) suite_ok = 1 }
      END { if (uri != "" && suite_ok) print uri }
    ' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -e $file ]] || continue
    awk -v want="$codename" '$1 == "deb" && $0 !~ /\[/ && $3 == want { print $2 } $1 == "deb" && $0 ~ /\]/ {
      sub(/.*\] */, ""); if ($2 == want) print $1 }' "$file"
  done
}

mirror="$(host_mirror | head -1)"
[[ -n $mirror ]] || { echo "fresh-system: no Debian mirror found in /etc/apt" >&2; exit 1; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true; done
  mounted=()
}
trap unmount_all EXIT
mount_into() {
  mkdir -p "$target$2"
  mount "${@:3}" "$1" "$target$2"
  mounted+=("$target$2")
}

# One step: its log kept, its last lines shown, its result remembered.
results=()
step() {
  local name=$1
  shift
  echo "== $release: $name"
  local status=0
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  tail -n "${HE_TAIL_LINES:-8}" "$logs/$name.log" | sed 's/^/   | /'
  if ((status == 0)); then
    results+=("pass  $name")
  else
    results+=("FAIL  $name (exit status $status; log: $logs/$name.log)")
  fi
  return 0
}
inside() { chroot "$target" /usr/bin/env -i HOME=/root TERM=xterm-256color LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HE_JOBS="$jobs" "$@"; }

# A clean export: the committed tree of a git checkout, else the tree
# without build output.
export_project() {
  local to=$1
  mkdir -p "$to"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" archive HEAD | tar -x -C "$to"
  else
    tar -C "$root" --exclude='./build*' --exclude='./obj-*' -c . | tar -x -C "$to"
  fi
}

make_system() {
  if mountpoint -q "$target/proc" 2>/dev/null; then echo "a system is still mounted at $target" >&2; return 1; fi
  rm -rf --one-file-system "$target"
  debootstrap --variant=minbase "$release" "$target" "$mirror"
  cp /etc/resolv.conf "$target/etc/resolv.conf"
}

mount_system() {
  mount_into proc /proc -t proc
  mount_into /dev/pts /dev/pts --bind
  mount_into tmpfs /dev/shm -t tmpfs
}

put_project() {
  export_project "$target$src" && export_project "$target$pkg" || return 1
  chmod -R a+rX "$target/src"
  echo "exported $(find "$target$src" -type f | wc -l) files to $src and $pkg"
}

# As a user, before anything is installed: the test command stops, names the
# exact line to run as root (no sudo on a minimal system), and still counts.
user_hint() {
  local out status=0
  out="$(inside setpriv --reuid=65534 --regid=65534 --clear-groups \
    /bin/bash -c "cd $src && HOME=/tmp scripts/test.sh" 2>&1)" || status=$?
  printf '%s\n' "$out"
  ((status != 0)) || { echo "expected a refusal"; return 1; }
  grep -q '^  (as root) apt-get install -y ' <<<"$out" || { echo "no install line"; return 1; }
  tail -n 1 <<<"$out" | grep -Eq '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$'
}

# The README's run command, answering without a terminal.
run_command() {
  inside /bin/bash -c "cd $src && scripts/run.sh --version" | tee /dev/stderr | grep -q '^License MIT'
}

# The README's install command, taken from the README itself, on a system
# with only the build packages: a stripped binary and the manual page.
install_command() {
  local command
  command="$(grep -E '^    cmake .*cmake --install' "$target$src/README.md" | head -1 | sed 's/^    //')"
  [[ -n $command ]] || { echo "no install command in the README"; return 1; }
  echo "README: $command"
  inside /bin/bash -c "! dpkg -s libgtest-dev >/dev/null 2>&1" || { echo "GoogleTest is already installed"; return 1; }
  inside /bin/bash -c "cd $src && $command" || return 1
  inside /bin/bash -c 'h=$HOME/.local; test -f $h/share/man/man1/he.1 && ! readelf -S $h/bin/he | grep -q " \.symtab" &&
    ls -l $h/bin/he && $h/bin/he --version | head -1'
}

# The README's test command; it installs what the tests need.
test_command() {
  local out
  inside /bin/bash -c "cd $src && scripts/test.sh" >"$logs/test-full.log" 2>&1 || true
  out="$(tail -n 30 "$logs/test-full.log")"
  printf '%s\n' "$out"
  tail -n 1 <<<"$out" | grep -Eq '^[0-9]+ passed, 0 failed, [0-9]+ skipped$'
}

package_build() {
  inside /bin/bash -c "export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq --no-install-recommends dpkg-dev lintian >/dev/null &&
    cd $pkg && apt-get build-dep -y -qq ./ >/dev/null &&
    DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b" >"$logs/package-full.log" 2>&1
  local status=$?
  grep -E -A14 '^Skipped tests and why:' "$logs/package-full.log" | grep -vE '^(make|   dh_)' | head -14
  grep -E 'tests passed|tests failed' "$logs/package-full.log"
  ((status == 0)) && inside /bin/bash -c "ls -l /src/pkg/*.deb"
}

lintian_check() {
  local out
  compgen -G "$target/src/pkg/he_*.changes" >/dev/null || { echo "no package was built"; return 1; }
  out="$(inside /bin/bash -c "lintian /src/pkg/he_*.changes" 2>&1)" || true
  printf '%s\n' "$out"
  ! grep -Eq '^[EW]: ' <<<"$out" && echo "lintian: no errors, no warnings"
}

apt_install() {
  inside /bin/bash -c 'export DEBIAN_FRONTEND=noninteractive; set -o pipefail; apt-get install -y -qq /src/pkg/he_*.deb | grep -v "Reading database" && dpkg -L he | grep -E "bin/he$|he.1"'
}

installed_version() {
  inside /usr/bin/he --version | tee /dev/stderr | grep -q '^License MIT'
}

# The whole run is one function, read in full before it starts, so that an
# edit of this file meanwhile cannot change a run under way.
main() {
  mkdir -p "$logs"
  echo "fresh-system: $release from $mirror in $work"
  step debootstrap make_system
  if [[ -x $target/bin/bash ]]; then
    mount_system
    step export put_project
    step user-hint user_hint
    step run run_command
    step install install_command
    # The package is built before the tests bring tmux in, so the build shows
    # the end-to-end scripts skipped with their reason.
    step package package_build
    step lintian lintian_check
    step apt-install apt_install
    step he-version installed_version
    step test test_command
  fi
  unmount_all
  echo
  echo "== $release: results"
  printf '%s\n' "${results[@]}"
  ! printf '%s\n' "${results[@]}" | grep -q '^FAIL'
}
main
exit
