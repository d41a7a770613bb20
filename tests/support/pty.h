// A pseudo-terminal for tests of the terminal console: the console gets the
// slave side; a thread keeps draining the master side, so the console never
// blocks on a full buffer, and the test takes what was written.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "screen/screen_map.h"

namespace he::test {

class Pty {
 public:
  explicit Pty(int cols = kScreenCols, int rows = kScreenRows);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int slave() const { return slave_; }
  // The window's size in cells, and in pixels where the terminal tells them.
  void Resize(int cols, int rows, int xpixel = 0, int ypixel = 0);
  // Plays the terminal's side: called with every piece of output as it comes.
  void Play(std::function<void(std::string_view)> terminal);
  void Type(std::string_view bytes);
  // Answers the start-up queries as a terminal would once it sees them.
  void AnswerQueriesWith(std::string reply);
  // Everything written since the last call, once the output has been quiet.
  std::string Take(int quiet_ms = 40);
  // Everything written until `needle` shows up (or five seconds pass).
  std::string TakeUntil(std::string_view needle);
  // Hangs up: the slave side then reads end of input.
  void HangUp();

 private:
  void StopReading();
  void ReadLoop();

  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string data_;
  std::string reply_;
  std::function<void(std::string_view)> terminal_;
};

}  // namespace he::test
