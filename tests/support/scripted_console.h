// A console for headless sessions: keys come from a script, one per blocking
// wait (as a user types them), the clock moves only when the program sleeps or
// the test moves it, and every present is counted.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"

namespace he::test {

class ScriptedConsole : public Console {
 public:
  // A key the user types when the program next waits for one.
  void Type(const std::string& key, bool shift = false) { script_.push_back({key, shift}); }
  void Type(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) Type(k);
  }
  // A key typed with Shift held, as a terminal reports it.
  void TypeShifted(const std::string& key) { Type(key, true); }
  // A key already waiting: the next poll of any kind delivers it.
  void TypeAhead(const std::string& key, bool shift = false) { ahead_.push_back({key, shift}); }
  // Keys as the terminal layer decodes these bytes: typed UTF-8 characters
  // come with their bytes, as from a real terminal in a UTF-8 locale; with
  // utf8 false, as in any other locale (the C locale), each byte above 127
  // is a character of its own.
  void TypeTerminalBytes(std::string_view bytes, bool utf8 = true);
  size_t KeysLeft() const { return script_.size() + ahead_.size(); }

  void Present(const ScreenView& view) override {
    ++presents;
    if (view.panel) panel = *view.panel;
    if (on_present) on_present(view);
  }
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms) override;
  double Now() override { return clock += tick; }
  void Sleep(double seconds) override {
    clock += seconds;
    slept += seconds;
  }
  void Beep() override { ++beeps; }
  void Suspend() override { ++suspends; }

  // Called with the number of keys delivered so far, before each blocking wait
  // delivers the next one: lets a test look at the screen mid-session.
  std::function<void(int)> on_wait;
  // Called with every view presented, as a terminal would mirror it.
  std::function<void(const ScreenView&)> on_present;
  // The inspector's cells as last presented.
  PanelGrid panel;

  double clock = 1000.0;
  // How far the clock moves at every reading: a test that wants long work
  // to look at the keyboard at every chance moves it further than any
  // interval the program waits for.
  double tick = 0;
  double slept = 0;
  int presents = 0;
  int beeps = 0;
  int suspends = 0;
  int delivered = 0;
  // Every key delivered, in order, with its Shift flag.
  std::vector<KeyEvent> history;

 private:
  std::deque<KeyEvent> script_;
  std::deque<KeyEvent> ahead_;
};

}  // namespace he::test
