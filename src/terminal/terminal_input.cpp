// Reading keys from the terminal.
#include "terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "terminal/terminal_layer.h"

namespace he {
namespace {

int MsUntil(double now, double until) {
  const double left = until - now;
  return left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
}

}  // namespace

void TerminalInput::Start(int fd, bool utf8, uint8_t erase_byte) {
  fd_ = fd;
  closed_ = false;
  decoder_ = KeyDecoder{};
  decoder_.SetUtf8(utf8);
  decoder_.SetEraseByte(erase_byte);
}

bool TerminalInput::Read(double now, std::vector<KeyEvent>& out) {
  char buf[4096];
  const ssize_t n = ActiveTerminalLayer().read(fd_, buf, sizeof buf);
  if (n > 0) {
    decoder_.Feed(std::string_view(buf, static_cast<size_t>(n)), now, out);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  closed_ = true;  // end of input, or the terminal hung up (EIO)
  return false;
}

int TerminalInput::WaitMs(double now, double deadline, int timeout_ms) const {
  double until = timeout_ms < 0 ? -1 : deadline;
  const double decoder_deadline = decoder_.Deadline();
  if (decoder_deadline >= 0 && (until < 0 || decoder_deadline < until)) until = decoder_deadline;
  return until < 0 ? -1 : MsUntil(now, until);
}

// The device attributes reply that every terminal sends ends the wait early.
void TerminalInput::AwaitDeviceAttributes(double (*clock)(), double seconds,
                                          std::vector<KeyEvent>& early) {
  const double deadline = clock() + seconds;
  while (!decoder_.DeviceAttributesSeen() && !closed_) {
    const double now = clock();
    if (now >= deadline) break;
    pollfd fd{fd_, POLLIN, 0};
    const int n = ActiveTerminalLayer().poll(&fd, 1, MsUntil(now, deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Read(clock(), early);
  }
}

}  // namespace he
