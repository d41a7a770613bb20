#include "support/scripted_console.h"

#include "terminal/key_decoder.h"

namespace he::test {

void ScriptedConsole::TypeTerminalBytes(std::string_view bytes, bool utf8) {
  KeyDecoder decoder;
  decoder.SetUtf8(utf8);
  std::vector<KeyEvent> keys;
  decoder.Feed(bytes, 0.0, keys);
  decoder.Timeout(1.0, keys);
  for (auto& key : keys) script_.push_back(std::move(key));
}

bool ScriptedConsole::Poll(std::vector<KeyEvent>& out, int timeout_ms) {
  if (!ahead_.empty()) {
    for (auto& k : ahead_) {
      out.push_back(k);
      history.push_back(k);
    }
    ahead_.clear();
    return true;
  }
  if (timeout_ms == 0) return true;
  if (script_.empty()) return false;  // the user is gone: input has ended
  if (on_wait) on_wait(delivered);
  out.push_back(script_.front());
  history.push_back(script_.front());
  script_.pop_front();
  ++delivered;
  return true;
}

}  // namespace he::test
