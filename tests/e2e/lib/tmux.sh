# shellcheck shell=bash
# Shared by the end-to-end scripts: a private tmux server, a scratch directory
# that goes with it, and screen checks that poll until a deadline. A script
# sets E2E_NAME (names the socket) and may set PANE_TIMEOUT before sourcing.
# The socket carries the script's process id and the directory is fresh, so
# scripts (and several runs of one) can run side by side.
# The commands typed into the pane expand there, not here.
# shellcheck disable=SC2016

# Where there is no tmux (a package build, say) the script is skipped, with
# its reason, rather than failed.
if ! command -v tmux >/dev/null 2>&1; then
  echo "skipped: ${E2E_NAME:-this script} runs the editor in tmux, which is not installed"
  exit 77
fi

SOCKET=he-${E2E_NAME:-test}-$$
WORK=$(mktemp -d)
# The tmux socket and the shell's home live apart from WORK, which a script
# may list, and go with it: nothing lands in the user's home (no history,
# no dot files) or in /tmp/tmux-UID.
PRIVATE=$(mktemp -d)
mkdir "$PRIVATE/home"
export TMUX_TMPDIR=$PRIVATE
PANE_TIMEOUT=${PANE_TIMEOUT:-10}
SESSION=${E2E_NAME:-test}
he_pid=

tm() { tmux -L "$SOCKET" -f /dev/null "$@"; }
cleanup() {
  [[ -n $he_pid ]] && kill -KILL "$he_pid" 2>/dev/null
  tm kill-server 2>/dev/null
  rm -rf "$WORK" "$PRIVATE"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  tm capture-pane -p -t "$SESSION" >&2 2>/dev/null
  exit 1
}
screen() { tm capture-pane -p -t "$SESSION"; }
row() { screen | sed -n "${1}p"; }
colour_row() { tm capture-pane -e -p -t "$SESSION" | sed -n "${1}p"; }
# Waits until the screen shows the pattern (an extended regex), or fails.
wait_for() {
  local pattern=$1 what=$2 deadline=$((SECONDS + PANE_TIMEOUT))
  while ((SECONDS < deadline)); do
    screen | grep -Eq -- "$pattern" && return 0
    sleep 0.05
  done
  fail "$what: no match for /$pattern/"
}
expect_row() {
  local n=$1 pattern=$2 what=$3
  row "$n" | grep -Eq -- "$pattern" || fail "$what: row $n is '$(row "$n")'"
}
# F2 and its confirmation: Shift-J, then Shift-A once the box shows the first
# key taken ("Shift-J" turns yellow on red), so that A never races the J.
confirm_write() {
  tm send-keys -t "$SESSION" F2
  wait_for 'Shift-J en daarna Shift-A\.' "confirmation box"
  tm send-keys -t "$SESSION" J
  local deadline=$((SECONDS + PANE_TIMEOUT))
  until colour_row 20 | grep -q $'\e\\[93mShift-J'; do
    ((SECONDS < deadline)) || fail "Shift-J not marked: $(colour_row 20 | cat -v)"
    sleep 0.05
  done
  tm send-keys -t "$SESSION" A
}
type_line() {
  tm send-keys -t "$SESSION" -l "$1"
  tm send-keys -t "$SESSION" Enter
}

# A fresh session with an interactive shell in WORK, at its prompt, in the
# locale SHELL_LOCALE names (a UTF-8 one unless the script sets another).
# Killing the last session ends the server, and a new session asked for at
# once may reach the server while it exits ("server exited unexpectedly"):
# then it is asked for again.
start_shell() {
  local try
  tm kill-session -t "$SESSION" 2>/dev/null
  for try in 1 2 3 4 5; do
    tm new-session -d -s "$SESSION" -x 80 -y 43 -c "$WORK" \
      "env ${SHELL_LOCALE:-LANG=C.UTF-8} HOME='$PRIVATE/home' HISTFILE=/dev/null PS1='\$ ' bash --norc --noprofile -i" 2>/dev/null && break
    ((try < 5)) || fail "tmux did not start"
    sleep 0.2
  done
  wait_for '^\$ ?$' "shell prompt"
}

# A fresh shell and he in it on the file; he_pid is the editor's own process.
start_he() {
  local file=$1
  rm -f "$WORK/he.pid"
  start_shell
  type_line "sh -c 'echo \$\$ >he.pid; exec \"\$0\" \"\$1\"' $(printf %q "$HE") $file"
  wait_for 'Esc: Stoppen' "he on $file"
  he_pid=$(cat "$WORK/he.pid")
}

# The fixture of the session tests: `count` bytes, byte i is (i * 7 + 3) mod 256.
# Built-ins only: a command substitution per byte forked 5000 times for a
# 5000-byte file, seconds of a loaded machine's time.
pattern_fixture() {
  local file=$1 count=$2 i octal
  for ((i = 0; i < count; i++)); do
    printf -v octal %03o $(((i * 7 + 3) % 256))
    printf "\\$octal"
  done >"$file"
}

# The scripts with big files (safe_points.sh 2600 MiB, suspend.sh 1000 MiB) may
# run side by side, so each asks for the room of both. Skip rather than fail
# on a machine without it.
BIG_FILES_MIB=3600
# Exits 77 (skipped) naming what the missing room keeps from running.
skip_without_room_for_big_files() {
  local what=$1 free_mib
  free_mib=$(df -Pm "$WORK" | awk 'NR == 2 {print $4}')
  if ((free_mib < BIG_FILES_MIB)); then
    echo "skipped: $what needs ${BIG_FILES_MIB} MiB free in $WORK, it has ${free_mib} MiB"
    exit 77
  fi
}

# For the scripts that watch a rebuild (he_pid set): it runs while he holds
# its new file open, unnamed in the file's directory ("#<inode> (deleted)")
# or, without O_TMPFILE, under a fresh name there. Neither ever shows up in
# the current directory.
work_real=$(realpath "$WORK")
rebuilding() {
  local fd
  for fd in /proc/"$he_pid"/fd/*; do
    case $(readlink "$fd" 2>/dev/null) in
      "$work_real"/\#*" (deleted)" | "$work_real"/.*.he-*) return 0 ;;
    esac
  done
  return 1
}
# A temporary name of the rebuild, or an HE.tmp, left in the directory.
temporary_left() { compgen -G "$WORK/.*.he-*" >/dev/null || [[ -e $WORK/HE.tmp ]]; }
