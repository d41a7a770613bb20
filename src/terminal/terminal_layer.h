// Every system call of the terminal room (the mode, the reads and writes of
// the terminal, the window size, the clock, the signals' state) and the one
// terminal check of the app room, behind a table of function pointers, as the
// file layer is for the files: a test can make any one of them fail. Each row
// carries the name of its call (TerminalCalls()). The table is constant
// storage from the start, so the signal handlers call through it too.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <string_view>
#include <tuple>

namespace he {

struct TerminalLayer {
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*tcgetattr)(int fd, struct termios* settings);
  int (*tcsetattr)(int fd, int when, const struct termios* settings);
  int (*isatty)(int fd);
  int (*pipe2)(int fds[2], int flags);
  int (*close)(int fd);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*nanosleep)(const struct timespec* wanted, struct timespec* left);
  int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* old);
  int (*raise)(int signal_number);
  int (*kill)(pid_t pid, int signal_number);
  sighandler_t (*signal)(int signal_number, sighandler_t handler);
  void (*exit)(int code);  // _exit: no atexit handlers, as a signal handler needs
};

// One row of the table: the call's name and its entry.
template <typename Entry>
struct TerminalCall {
  // Named apart: clang-format 14 and 19 space a member pointer's name differently.
  using Member = Entry TerminalLayer::*;
  std::string_view name;
  Member entry;
};
template <typename Entry>
TerminalCall(std::string_view, Entry TerminalLayer::*) -> TerminalCall<Entry>;

// Every row by name, in the table's order.
constexpr auto TerminalCalls() {
  return std::tuple{
      TerminalCall{"read", &TerminalLayer::read},
      TerminalCall{"write", &TerminalLayer::write},
      TerminalCall{"poll", &TerminalLayer::poll},
      TerminalCall{"ioctl", &TerminalLayer::ioctl},
      TerminalCall{"tcgetattr", &TerminalLayer::tcgetattr},
      TerminalCall{"tcsetattr", &TerminalLayer::tcsetattr},
      TerminalCall{"isatty", &TerminalLayer::isatty},
      TerminalCall{"pipe2", &TerminalLayer::pipe2},
      TerminalCall{"close", &TerminalLayer::close},
      TerminalCall{"clock_gettime", &TerminalLayer::clock_gettime},
      TerminalCall{"nanosleep", &TerminalLayer::nanosleep},
      TerminalCall{"sigaction", &TerminalLayer::sigaction},
      TerminalCall{"sigprocmask", &TerminalLayer::sigprocmask},
      TerminalCall{"raise", &TerminalLayer::raise},
      TerminalCall{"kill", &TerminalLayer::kill},
      TerminalCall{"signal", &TerminalLayer::signal},
      TerminalCall{"_exit", &TerminalLayer::exit},
  };
}

// The real system calls.
const TerminalLayer& SystemTerminalLayer();
// The table every call goes through; tests swap entries and restore them.
TerminalLayer& ActiveTerminalLayer();

}  // namespace he
