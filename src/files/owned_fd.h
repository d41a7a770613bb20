// A descriptor owned by one scope: closed when the owner goes, never twice.
// Closes through the file layer so that tests see every close.
#pragma once

#include <utility>

#include "files/file_layer.h"

namespace he {

class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }

  // Closes the descriptor held (if any) and takes fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) ActiveFileLayer().close(fd_);
    fd_ = fd;
  }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace he
