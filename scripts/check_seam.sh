#!/usr/bin/env bash
# Finds system calls made outside the two seams: every call of the program on
# files goes through src/files/file_layer.cpp, every call on the terminal, the
# clock and the signals through src/terminal/terminal_layer.cpp, so that tests
# can fail each one. Prints each call found elsewhere with its place and exits
# 1; exits 0 when there is none. Comments are left out; a call through a table
# (layer.open(, Sys().fstat(, ActiveTerminalLayer().read() is no direct call,
# nor a name in a text.
# Usage: check_seam.sh [source directory, default src/ of this tree]
#        check_seam.sh --self-test   (a planted call must be found)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The system calls (and the C library's thin wrappers of them) a program like
# this one may make; the pure helpers (sigemptyset, getenv, strerror) are none.
calls=(
  open openat creat close read write pread pwrite readv writev preadv pwritev lseek
  stat fstat lstat fstatat statx statfs fstatvfs statvfs access faccessat
  ioctl fcntl poll ppoll select pselect epoll_wait
  tcgetattr tcsetattr tcdrain tcflush tcflow isatty ttyname
  sigaction sigprocmask pthread_sigmask signal raise kill killpg tgkill sigsuspend sigwait
  pipe pipe2 dup dup2 dup3 fsync fdatasync sync syncfs ftruncate truncate fallocate
  posix_fadvise posix_fallocate sync_file_range copy_file_range sendfile splice
  rename renameat renameat2 link linkat symlink unlink unlinkat mkdir rmdir mkdtemp mkstemp
  chdir fchdir getcwd realpath readlink readlinkat chmod fchmod chown fchown lchown
  getxattr fgetxattr setxattr fsetxattr listxattr flistxattr removexattr fremovexattr
  getrlimit setrlimit prlimit sysconf getpid getppid gettid fork vfork execve execvp
  waitpid wait _exit clock_gettime gettimeofday nanosleep usleep sleep alarm setitimer
  mmap munmap mprotect madvise
)

# Each direct call in the C++ sources under $1, but in the seams themselves.
find_calls() {
  local dir="$1" alternatives
  alternatives="$(IFS='|'; echo "${calls[*]}")"
  find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) \
    ! -path '*/files/file_layer.cpp' ! -path '*/terminal/terminal_layer.cpp' -print0 |
    sort -z | xargs -0 -r awk -v pattern="(^|[^A-Za-z0-9_.>:])((std)?::)?(${alternatives})[ \t]*\\(" '
      {  # texts and comments name calls, they make none
        line = $0
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
        sub(/\/\/.*$/, "", line)
      }
      line ~ pattern { printf "%s:%d: %s\n", FILENAME, FNR, $0 }'
}

self_test() {
  local dir
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' RETURN
  mkdir -p "$dir/files" "$dir/terminal" "$dir/view"
  printf 'int F() { return Sys().fstat(1, nullptr); }  // fstat(2) in a comment\n' >"$dir/view/clean.cpp"
  printf 'const char* kText = "a signal (129 when the \\"read (x)\\" ...";\n' >>"$dir/view/clean.cpp"
  printf 'int G() { return ::open("x", 0); }\n' >"$dir/files/file_layer.cpp"
  if [[ -n "$(find_calls "$dir")" ]]; then
    echo "self-test: a call through the table or in the seam was taken for a direct one" >&2
    return 1
  fi
  printf 'void H(int fd) { const auto n = write(fd, "", 0); (void)n; }\n' >"$dir/view/planted.cpp"
  printf 'void I() { std::signal(2, nullptr); }\n' >>"$dir/view/planted.cpp"
  if [[ "$(find_calls "$dir")" != *planted.cpp:1:*planted.cpp:2:* ]]; then
    echo "self-test: the planted write outside the seam was not found" >&2
    return 1
  fi
  echo "self-test: the planted call is found, the table's calls are not"
}

if [[ "${1:-}" == "--self-test" ]]; then
  self_test
  exit
fi
found="$(find_calls "${1:-$root/src}")"
if [[ -n "$found" ]]; then
  printf '%s\n' "$found"
  echo "system calls outside the seams (src/files/file_layer.cpp, src/terminal/terminal_layer.cpp)" >&2
  exit 1
fi
echo "no system call outside the seams"
