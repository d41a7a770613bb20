// What a stream has brought so far: a FIFO or a terminal has no offsets, and
// a byte read from it is gone from it, so the editor keeps every byte it read
// and shows them as a file that grows, its first byte at offset 0. A read
// takes only what is there now and never waits; the wait for more is the
// key wait's (the main loop watches the keyboard meanwhile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace he {

// The most a stream's kept bytes may hold; a page beyond is "too large".
inline constexpr uint64_t kMostKeptStreamBytes = uint64_t{64} << 20;

class KeptStream {
 public:
  // A stream that is the editor's own terminal is never read: its bytes are
  // the user's keys, which a page read would take from the keyboard.
  explicit KeptStream(bool own_terminal = false) : own_terminal_(own_terminal) {}

  // Reads what fd has now, without waiting, until `end` bytes are kept (or
  // the bound); 0, or the errno of a failed read (not EAGAIN: that is "no
  // more now", as is the end with no writer); EBUSY for the own terminal.
  int TakeUpTo(int fd, uint64_t end);
  // Copies the kept bytes [offset, offset + size) to out, zeros after the
  // last kept one; how many were kept bytes.
  size_t CopyOut(uint64_t offset, unsigned char* out, size_t size) const;
  uint64_t length() const { return bytes_.size(); }

 private:
  std::string bytes_;
  bool own_terminal_ = false;
};

}  // namespace he
