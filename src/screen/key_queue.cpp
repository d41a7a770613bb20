#include "screen/key_queue.h"

#include <utility>
#include <vector>

namespace he {

void KeyQueue::TakeFrom(Console& console, int timeout_ms) {
  if (closed_) return;
  std::vector<KeyEvent> events;
  if (!console.Poll(events, timeout_ms)) closed_ = true;
  for (auto& e : events) Push(std::move(e));
}

void KeyQueue::Push(KeyEvent key) {
  if (key.text.empty()) return;
  if (keys_.size() >= kKeyQueueLimit) keys_.pop_front();  // a full queue drops its oldest key
  keys_.push_back(std::move(key));
}

KeyEvent KeyQueue::Pop() {
  KeyEvent key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace he
