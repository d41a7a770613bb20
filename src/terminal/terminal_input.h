// The input side of the terminal: bytes read as they come, through the key
// decoder, with the timeout that tells a lone Escape from a sequence.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "screen/console.h"
#include "terminal/key_decoder.h"

namespace he {

class TerminalInput {
 public:
  // A fresh decoder on `fd`, for UTF-8 or Latin-1 input with the terminal's erase byte.
  void Start(int fd, bool utf8, uint8_t erase_byte);
  int fd() const { return fd_; }

  // Reads what is waiting (one read) and decodes it into `out`; false once
  // the input has ended (end of file, hang-up, or a closed descriptor).
  bool Read(double now, std::vector<KeyEvent>& out);
  // Settles a sequence that waited past its timeout.
  void Timeout(double now, std::vector<KeyEvent>& out) { decoder_.Timeout(now, out); }
  bool Pending() const { return decoder_.Pending(); }
  // Milliseconds until the nearer of `deadline` (none when timeout_ms < 0)
  // and the decoder's timeout; -1: no limit.
  int WaitMs(double now, double deadline, int timeout_ms) const;

  // Waits up to `seconds` for the device attributes reply that ends every
  // question; keys typed meanwhile go to `early`.
  void AwaitDeviceAttributes(double (*clock)(), double seconds, std::vector<KeyEvent>& early);
  // Whether the answers to the start-up questions have come: the keyboard
  // flags (only a terminal with the protocol sends them), and the device
  // attributes that end every answer.
  bool KeyboardFlagsReplySeen() const { return decoder_.KeyboardFlagsReplySeen(); }
  bool DeviceAttributesSeen() const { return decoder_.DeviceAttributesSeen(); }
  // Called before a question is sent, so that only its own answers count.
  void ForgetReplies() { decoder_.ForgetReplies(); }
  std::optional<PixelArea> TextAreaReply() const { return decoder_.TextAreaReply(); }
  std::optional<bool> SideMarginsReply() const { return decoder_.SideMarginsReply(); }

  bool closed() const { return closed_; }
  void Close() { closed_ = true; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  KeyDecoder decoder_;
};

}  // namespace he
