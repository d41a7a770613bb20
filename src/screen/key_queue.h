// The keys typed and not yet read: taken from the console, kept in order, at
// most kKeyQueueLimit of them (a full queue drops its oldest key), and whether
// the console's input has ended.
#pragma once

#include <cstddef>
#include <deque>

#include "screen/console.h"

namespace he {

inline constexpr size_t kKeyQueueLimit = 511;

class KeyQueue {
 public:
  // Moves the keys waiting at the console into the queue, waiting up to
  // timeout_ms (-1: until one comes) when none waits; notes the input's end.
  void TakeFrom(Console& console, int timeout_ms);
  void Push(KeyEvent key);
  KeyEvent Pop();  // the oldest key; only when not empty()

  bool empty() const { return keys_.empty(); }
  bool closed() const { return closed_; }

 private:
  std::deque<KeyEvent> keys_;
  bool closed_ = false;
};

}  // namespace he
