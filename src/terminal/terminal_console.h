// The console on a real terminal: the terminal mode, the painter, the input
// and the signal watch put together. The program's own decisions (what Ctrl+C
// does, the text shown while the window is too small, which rows scroll
// together) come in through the options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/screen_map.h"
#include "terminal/painter.h"
#include "terminal/terminal_error.h"

namespace he {

// The least a question whose answer is needed before going on waits for it.
inline constexpr double kNeededAnswerSeconds = 0.3;

struct TerminalOptions {
  int in_fd = 0;
  int out_fd = 1;
  // Exact PC colours as 24-bit colour; unset: from COLORTERM.
  std::optional<bool> true_colour;
  // UTF-8 glyphs and input; unset: from the locale's character set.
  std::optional<bool> utf8;
  // How long Start waits for the terminal to answer its start-up questions
  // before the first frame: a terminal that never answers (a serial line, a
  // pty driven by a script) must not hold it up. A later answer is still
  // taken when it comes. A question whose answer is needed before going on
  // (the text area, for a resize) waits at least kNeededAnswerSeconds. 0:
  // nothing is asked.
  double reply_wait_seconds = 0.01;
  // How long Start waits for the terminal to follow a resize request.
  double resize_wait_seconds = 0.2;
  // Bands of rows the terminal may scroll itself when they moved by one row.
  std::vector<RowBand> scroll_bands;
  // Whether the terminal keeps a scroll within side margins; unset: as it
  // answers when asked at start (no margins until it does).
  std::optional<bool> side_margins;
  // The width taken for a terminal that does not tell its size.
  int width_when_unknown = kScreenCols;
  // Called for Ctrl+C instead of delivering it, even while the window is too
  // small; unset: Ctrl+C is a key like any other.
  std::function<void()> on_interrupt;
  // The text shown in place of the screen while the window is smaller than
  // it, for the window's size now; its lines end in '\n'.
  std::function<std::string(int cols, int rows)> too_small_notice;
};

// While the window is too small nothing of the screen can be seen, so no key
// typed meanwhile is delivered, then or later: Ctrl+C goes to on_interrupt,
// Escape ends the input (the program then ends as after a hang-up, from
// whatever it was waiting in), every other key is dropped.
// Whether both descriptors are a terminal: the program runs only on one.
bool OnATerminal(int in_fd, int out_fd);

class TerminalConsole : public Console {
 public:
  TerminalConsole() : TerminalConsole(TerminalOptions{}) {}
  explicit TerminalConsole(TerminalOptions options);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Raw mode, the terminal's setup, the emergency restore and the resize
  // watch. Fails, with the step, when the terminal cannot be set up.
  TerminalOutcome Start();
  // Puts the terminal back; safe to call more than once.
  void Stop();

  void Present(const ScreenView& view) override;
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms) override;
  double Now() override;
  void Sleep(double seconds) override;
  void Beep() override;
  // The whole process group stopped, as a Ctrl+Z read by the terminal's own
  // driver would stop it; the screen comes back whole after the continue.
  void Suspend() override;

  bool KeyboardProtocolActive() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace he
