// A headless user of the real editor for the search benchmarks: types A, the
// pattern and Enter, one key per wait for a key, and notes the time from
// Enter until the editor waits for a key again, and the report row then. A
// script of its own may follow Enter with presses of F3; each press is timed
// to the next wait as well, and to the moment its scan found the hit (before
// the hit's page is read and drawn).
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/file_services.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/text_screen.h"

namespace bench {

class SearchTypist : public he::Console {
 public:
  static constexpr int kReportRow = 41;

  explicit SearchTypist(const std::string& pattern) {
    keys_.push_back("A");
    for (char c : pattern) keys_.push_back(std::string(1, c));
    keys_.push_back(he::keys::Enter);
  }
  // The keys as given; the last Enter before any F3 starts the clock.
  explicit SearchTypist(std::deque<std::string> keys) : keys_(std::move(keys)) {}
  void Present(const he::ScreenView& view) override {
    if (enter_at_ == 0 || waited_at_ != 0) return;
    report_.clear();
    for (const he::Cell& cell : view.grid.Row(kReportRow)) report_ += static_cast<char>(cell.ch);
  }
  bool Poll(std::vector<he::KeyEvent>& out, int timeout_ms) override {
    if (timeout_ms == 0) return true;  // the scan looks for Escape: none
    if (enter_at_ > 0) {
      const double now = Now();
      if (waited_at_ == 0) waited_at_ = now;
      if (pressed_at_ > 0) {
        press_seconds_.push_back(now - pressed_at_);
        found_seconds_.push_back(found_at_ > pressed_at_ ? found_at_ - pressed_at_ : 0);
      }
      pressed_at_ = 0;
    }
    if (keys_.empty()) return false;  // input ends: the editor quits
    // The last Enter before the scan starts the clock (a negative search
    // takes two entries).
    if (keys_.front() == he::keys::Enter && press_seconds_.empty() && pressed_at_ == 0) {
      enter_at_ = Now();
      waited_at_ = 0;
    }
    if (keys_.front() == he::keys::F3 && enter_at_ > 0) pressed_at_ = Now();
    out.push_back({keys_.front(), false});
    keys_.pop_front();
    return true;
  }
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(double) override {}
  void Beep() override {}

  // From Enter to the next wait for a key.
  double seconds() const { return waited_at_ - enter_at_; }
  // Row 41 as last shown before that wait.
  const std::string& report() const { return report_; }
  // From each F3 to the next wait.
  const std::vector<double>& press_seconds() const { return press_seconds_; }
  // From each F3 to its hit found: the continuation's own part.
  const std::vector<double>& found_seconds() const { return found_seconds_; }

  // The editor's hook for a hit found; one typist runs at a time.
  static void NoteHitFound() {
    found_at_ =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

 private:
  std::deque<std::string> keys_;
  double enter_at_ = 0;
  double waited_at_ = 0;
  double pressed_at_ = 0;
  std::vector<double> press_seconds_;
  std::vector<double> found_seconds_;
  std::string report_;
  static inline double found_at_ = 0;
};

// One editor on the file, one search, then the input ends and the editor quits.
inline SearchTypist SearchOnce(const std::string& file, const std::string& pattern) {
  SearchTypist typist(pattern);
  he::TextScreen screen(typist);
  he::FileTable files;
  he::Editor ed(screen, files);
  he::RunEditor(ed, file, he::CommandKeys());
  return typist;
}

// The same with a key script of its own and the previous search's bytes
// already stored, so that an empty entry searches for any bytes at all.
inline SearchTypist SearchScripted(const std::string& file, std::deque<std::string> keys,
                                   const std::string& previous) {
  SearchTypist typist(std::move(keys));
  he::TextScreen screen(typist);
  he::FileTable files;
  he::Editor ed(screen, files);
  ed.search.LastSearchText = previous;
  ed.search.OnHitFound = &SearchTypist::NoteHitFound;
  he::RunEditor(ed, file, he::CommandKeys());
  return typist;
}

}  // namespace bench
