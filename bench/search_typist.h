// A headless user of the real editor for the search benchmarks: types A, the
// pattern and Enter, one key per wait for a key, and notes the time from
// Enter until the editor waits for a key again, and the report row then.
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
  void Present(const he::ScreenView& view) override {
    if (enter_at_ == 0 || waited_at_ != 0) return;
    report_.clear();
    for (const he::Cell& cell : view.grid.Row(kReportRow)) report_ += static_cast<char>(cell.ch);
  }
  bool Poll(std::vector<he::KeyEvent>& out, int timeout_ms) override {
    if (timeout_ms == 0) return true;  // the scan looks for Escape: none
    if (enter_at_ > 0 && waited_at_ == 0) waited_at_ = Now();
    if (keys_.empty()) return false;  // input ends: the editor quits
    if (keys_.front() == he::keys::Enter) enter_at_ = Now();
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

 private:
  std::deque<std::string> keys_;
  double enter_at_ = 0;
  double waited_at_ = 0;
  std::string report_;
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

}  // namespace bench
