#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace he::test {

Pty::Pty(int cols, int rows) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master_, 0);
  grantpt(master_);
  unlockpt(master_);
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave_, 0);
  Resize(cols, rows);
  reader_ = std::thread([this] { ReadLoop(); });
}

Pty::~Pty() {
  StopReading();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

void Pty::Resize(int cols, int rows, int xpixel, int ypixel) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_xpixel = static_cast<unsigned short>(xpixel);
  ws.ws_ypixel = static_cast<unsigned short>(ypixel);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void Pty::Play(std::function<void(std::string_view)> terminal) {
  std::lock_guard<std::mutex> lock(mutex_);
  terminal_ = std::move(terminal);
}

void Pty::Type(std::string_view bytes) {
  ssize_t n = write(master_, bytes.data(), bytes.size());
  EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
}

void Pty::AnswerQueriesWith(std::string reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  reply_ = std::move(reply);
}

std::string Pty::Take(int quiet_ms) {
  size_t last = SIZE_MAX;
  for (;;) {
    size_t now;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now = data_.size();
    }
    if (now == last) break;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(data_, {});
}

std::string Pty::TakeUntil(std::string_view needle) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    out += Take();
  }
  return out;
}

void Pty::HangUp() {
  StopReading();
  close(master_);
  master_ = -1;
}

void Pty::StopReading() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void Pty::ReadLoop() {
  while (!stop_) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN)) continue;
    char buf[8192];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    data_.append(buf, static_cast<size_t>(n));
    if (terminal_) terminal_(std::string_view(buf, static_cast<size_t>(n)));
    if (!reply_.empty() && data_.find("\x1b[c") != std::string::npos) {
      ssize_t w = write(master_, reply_.data(), reply_.size());
      (void)w;
      reply_.clear();
    }
  }
}

}  // namespace he::test
