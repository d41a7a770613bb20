#!/usr/bin/env bash
# Walks the README's quick start as a newcomer would, on fresh minimal Debian
# systems made with debootstrap: once as root (no sudo there) and once as an
# ordinary user who has sudo, side by side. Each walk runs the README's
# command lines themselves, in the order written, each in a login shell of
# its own in the project directory; where a command stops and prints the
# apt-get line to run, that printed line is run and the command again. The
# systems have the machine's real /dev (bind-mounted: /dev/kmsg, /dev/shm as
# they are), and tmux arrives through the test command, before the package
# is built. Between the README's lines the walk checks what they promise
# (he found on PATH, the manual page, the uninstall leaving the prefix as it
# was, lintian --pedantic as the walk's user, the installed package, its
# purge). Each step's last lines are printed, its whole log kept, and a table
# of every step's result and time ends the run.
#
#   scripts/fresh-system.sh RELEASE [WORKDIR]     e.g. bookworm, trixie
#
# On demand only (it takes long, needs root and the network). The mirror is
# the one this machine's apt sources name for Debian. WORKDIR (default
# /var/tmp/he-fresh-RELEASE) holds the systems while they run and the logs
# after; HE_JOBS (default 2) bounds the build and test jobs of each walk.
set -euo pipefail

release="${1:?usage: fresh-system.sh RELEASE [WORKDIR]}"
work="${2:-/var/tmp/he-fresh-$release}"
jobs="${HE_JOBS:-2}"
root="$(cd "$(dirname "$0")/.." && pwd)"
user=newcomer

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

# The README's command lines, in order: the indented lines of its quick start.
readme_lines() {
  sed -n '/^## Quick start/,/^## /p' "$root/README.md" | sed -n 's/^    \(.*[^ ]\) *$/\1/p'
}
# The one README line that starts with the given words.
readme_line() {
  local line
  line="$(readme_lines | grep -F -m1 -- "$1")" || { echo "no README line starts with: $1" >&2; return 1; }
  printf '%s\n' "$line"
}

# ---- one walk: its system, mounts and steps; all of it takes $who -------

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" || true
  done
  mounted=()
}
mount_into() {
  mkdir -p "$target$2"
  mount "${@:3}" "$1" "$target$2"
  mounted+=("$target$2")
}

# One step: its log kept, its last lines shown, its result and time noted.
step() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "== $release/$who: $name"
  "$@" >"$logs/$name.log" 2>&1 || status=$?
  tail -n "${HE_TAIL_LINES:-8}" "$logs/$name.log" | sed 's/^/   | /'
  local took=$((SECONDS - started))
  if ((status == 0)); then
    printf 'pass  %-14s %5d s\n' "$name" "$took" >>"$table"
  else
    printf 'FAIL  %-14s %5d s  (exit status %d; log: %s)\n' "$name" "$took" "$status" "$logs/$name.log" >>"$table"
  fi
  return 0
}

# A login shell of the walk's user (root or the sudo user) in the project:
# its PATH is the one a login gives, ~/.profile included.
as_walker() {
  local account=$user
  [[ $who == root ]] && account=root
  env -i TERM=xterm-256color PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    chroot "$target" /bin/su - "$account" -c "cd ~/he && export HE_JOBS=$jobs && $1"
}
as_root() {
  env -i TERM=xterm-256color PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    chroot "$target" /bin/bash -c "export DEBIAN_FRONTEND=noninteractive; $1"
}

make_system() {
  if grep -q " $target/" /proc/mounts; then
    echo "a system is still mounted at $target" >&2
    return 1
  fi
  rm -rf --one-file-system "$target"
  cp -a "$work/base" "$target"
  mount_into /proc /proc -t proc
  mount_into /dev /dev --rbind && mount --make-rslave "$target/dev"
  mount_into /sys /sys --rbind && mount --make-rslave "$target/sys"
  echo "a copy of the fresh $release system; /dev and /sys are the machine's own"
  ls -l "$target/dev/kmsg" "$target/dev/shm" -d
}

# Not in the README: the account. Root has no sudo (a minimal system has
# none); the user gets sudo without a password, as a desktop install gives it.
make_account() {
  if [[ $who == root ]]; then
    as_root '! command -v sudo' && echo "root, no sudo on the system"
  else
    as_root "apt-get install -y -qq --no-install-recommends sudo >/dev/null &&
      useradd -m -s /bin/bash $user && echo '$user ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/$user &&
      chmod 0440 /etc/sudoers.d/$user" && as_root "su - $user -c 'id; sudo -n true && echo sudo works'"
  fi
}

# A clean export of the project into the walker's home: the committed tree
# of a git checkout, else the tree without build output.
put_project() {
  local home=/root
  [[ $who == root ]] || home=/home/$user
  mkdir -p "$target$home/he"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" archive HEAD | tar -x -C "$target$home/he"
  else
    tar -C "$root" --exclude='./build*' --exclude='./obj-*' -c . | tar -x -C "$target$home/he"
  fi
  as_root "chown -R \$(stat -c %u:%g $home) $home/he"
  echo "exported $(find "$target$home/he" -type f | wc -l) files to $home/he"
}

# A README line as written; when it stops and prints the apt-get line that
# brings what is missing, that line as printed, then the README line again.
readme_with_hint() {
  local line=$1 out status=0
  echo "README: $line"
  out="$(as_walker "$line" 2>&1)" || status=$?
  printf '%s\n' "$out"
  ((status != 0)) || return 0
  local hint
  hint="$(sed -n 's/^  \(sudo apt-get install -y .*\)$/\1/p; s/^  (as root) \(apt-get install -y .*\)$/\1/p' <<<"$out" | head -1)"
  [[ -n $hint ]] || return "$status"
  echo "printed line: $hint"
  as_walker "$hint" || return 1
  echo "README again: $line"
  as_walker "$line"
}

run_step() {
  local line
  line="$(readme_line scripts/run.sh)" || return 1
  # The README: "scripts/run.sh --version builds and answers without a terminal".
  line="${line/\[FILE\]/--version}"
  readme_with_hint "$line" | tee /dev/stderr | grep -q '^License MIT'
}

test_step() {
  local line
  line="$(readme_line scripts/test.sh)" || return 1
  readme_with_hint "$line" >"$logs/test-full.log" 2>&1 || true
  grep -E '^(printed line|README)|^time per step|^  [a-z/]+ +[0-9]+ s$|^  whole run|^skipped:|^FAILED:' \
    "$logs/test-full.log" || true
  tail -n 1 "$logs/test-full.log"
  tail -n 1 "$logs/test-full.log" | grep -Eq '^[0-9]+ passed, 0 failed, [0-9]+ skipped$'
}

# The prefix as it was before the install, to compare after the uninstall.
prefix_listing() {
  local prefix=/usr/local
  [[ $who == root ]] || prefix=/home/$user/.local
  as_root "[ -d $prefix ] && find $prefix | sort || echo '(no $prefix)'"
}

install_step() {
  local line
  line="$(readme_line scripts/install.sh)" || return 1
  prefix_listing >"$work/$who.prefix-before"
  readme_with_hint "$line" || return 1
  echo "a new login shell: he on PATH, and what it answers"
  as_walker 'command -v he && he --version | head -1'
}

man_db_step() {
  local line
  line="$(readme_line man-db)" || return 1
  echo "README: $line"
  as_walker "$line"
}

man_step() {
  local line
  line="$(readme_line 'man he')" || return 1
  echo "README: $line (not a terminal, so no pager)"
  as_walker "$line" | head -n 12
  as_walker "man -w he"
}

uninstall_step() {
  local line
  line="$(readme_line scripts/uninstall.sh)" || return 1
  echo "README: $line"
  as_walker "$line" || return 1
  if ! as_walker '! command -v he'; then echo "he is still found"; return 1; fi
  prefix_listing >"$work/$who.prefix-after"
  if diff "$work/$who.prefix-before" "$work/$who.prefix-after"; then
    echo "the prefix is as it was before the install"
  else
    echo "the prefix differs from before the install (above)"
    return 1
  fi
}

package_deps_step() {
  local line
  line="$(readme_line dpkg-dev)" || return 1
  echo "README: $line"
  as_walker "$line"
}

package_step() {
  local line status=0
  line="$(readme_line dpkg-buildpackage)" || return 1
  echo "README: $line"
  as_walker "command -v tmux" || { echo "tmux is not installed before the package build"; return 1; }
  as_walker "DEB_BUILD_OPTIONS=parallel=$jobs; export DEB_BUILD_OPTIONS; $line" >"$logs/package-full.log" 2>&1 || status=$?
  grep -E -A24 '^Skipped tests and why:' "$logs/package-full.log" | grep -vE '^(make|   dh_)' | head -24 || true
  grep -E 'tests passed|tests failed' "$logs/package-full.log" || true
  tail -n 3 "$logs/package-full.log"
  ((status == 0)) || return "$status"
  if grep -q 'which is not installed' "$logs/package-full.log"; then
    echo "end-to-end scripts skipped for want of tmux"
    return 1
  fi
  as_walker "ls -l ../he_*.deb && dpkg -s he | grep -E '^(Status|Version)'"
}

# Not in the README: lintian, as the walk's user, pedantic and informational.
lintian_step() {
  local out
  as_root "apt-get install -y -qq --no-install-recommends lintian >/dev/null" || return 1
  out="$(as_walker "lintian --pedantic --info ../he_*.changes" 2>&1)" || true
  printf '%s\n' "$out"
  if grep -Eq '^[EWP]: ' <<<"$out"; then return 1; fi
  echo "lintian --pedantic --info: no error, warning or pedantic tag"
}

installed_step() {
  as_walker 'command -v he && he --version | head -1 && man -w he && dpkg -L he | grep -E "bin/he$|he.1"'
}

purge_step() {
  as_root "apt-get purge -y -qq he 2>&1 | grep -v 'Reading database'; ! dpkg -s he >/dev/null 2>&1 && [ ! -e /usr/bin/he ] &&
    [ ! -e /usr/share/man/man1/he.1.gz ] && echo 'purged: no he, no manual page'"
}

# What the README's steps left in /tmp, and whether a shell wrote a history.
leftovers_step() {
  local account=$user
  [[ $who == root ]] && account=root
  local left
  left="$(as_root "find /tmp -mindepth 1 -user $account")"
  [[ -z $left ]] || { echo "left in /tmp: $left"; return 1; }
  if as_root "test -e ~$account/.bash_history"; then echo "a shell history in ~$account"; return 1; fi
  echo "nothing of $account left in /tmp, no shell history in its home"
}

walk() {
  who=$1
  target="$work/$who"
  logs="$work/logs/$who"
  table="$work/logs/$who.table"
  mkdir -p "$logs"
  : >"$table"
  trap unmount_all EXIT
  step system make_system
  if [[ -x $target/bin/bash ]]; then
    step account make_account
    step export put_project
    step run run_step
    step test test_step
    step install install_step
    step man-db man_db_step
    step man man_step
    step uninstall uninstall_step
    step package-deps package_deps_step
    step package package_step
    # Before lintian, whose own cache (mldbm-elf-*) stays in /tmp on Debian 12.
    step leftovers leftovers_step
    step lintian lintian_step
    step installed installed_step
    step purge purge_step
  fi
  unmount_all
}

make_base() {
  rm -rf --one-file-system "$work/base"
  debootstrap --variant=minbase "$release" "$work/base" "$mirror"
  cp /etc/resolv.conf "$work/base/etc/resolv.conf"
}

# The whole run is one function, read in full before it starts, so that an
# edit of this file meanwhile cannot change a run under way.
main() {
  mkdir -p "$work/logs"
  echo "fresh-system: $release from $mirror in $work, HE_JOBS=$jobs per walk"
  local started=$SECONDS
  make_base >"$work/logs/debootstrap.log" 2>&1 || { tail "$work/logs/debootstrap.log"; echo "debootstrap failed"; return 1; }
  echo "debootstrap: $((SECONDS - started)) s"
  (walk root) >"$work/logs/root.out" 2>&1 &
  local root_walk=$!
  (walk user) >"$work/logs/user.out" 2>&1 &
  local user_walk=$!
  wait "$root_walk" || true
  wait "$user_walk" || true
  cat "$work/logs/root.out" "$work/logs/user.out"
  echo
  local who failed=0
  for who in root user; do
    echo "== $release, as $who: results"
    cat "$work/logs/$who.table"
    grep -q '^FAIL' "$work/logs/$who.table" && failed=1
  done
  echo "whole run: $((SECONDS - started)) s"
  ((failed == 0))
}
main
exit
