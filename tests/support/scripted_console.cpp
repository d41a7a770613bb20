#include "support/scripted_console.h"

namespace he::test {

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
