#include "terminal/terminal_layer.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace he {

namespace {

// Constant, so that the active table is filled before any code runs and a
// signal handler never meets it half set.
constexpr TerminalLayer kSystemLayer{
    .read = ::read,
    .write = ::write,
    .poll = ::poll,
    .ioctl = [](int fd, unsigned long request,
                void* argument) { return ::ioctl(fd, request, argument); },
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .isatty = ::isatty,
    .pipe2 = ::pipe2,
    .close = ::close,
    .clock_gettime = ::clock_gettime,
    .nanosleep = ::nanosleep,
    .sigaction = ::sigaction,
    .sigprocmask = ::sigprocmask,
    .raise = ::raise,
    .kill = ::kill,
    .signal = ::signal,
    .exit = ::_exit,
};

constinit TerminalLayer g_active_layer = kSystemLayer;

}  // namespace

const TerminalLayer& SystemTerminalLayer() {
  return kSystemLayer;
}

TerminalLayer& ActiveTerminalLayer() {
  return g_active_layer;
}

}  // namespace he
