// The console on a real terminal: raw keyboard input through the key decoder,
// the grid mirrored with cursor-addressing and colour sequences, and the
// terminal put back as it was on every way out.
#pragma once

#include <termios.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/screen_map.h"
#include "terminal/key_decoder.h"

namespace he {

struct TerminalOptions {
  int in_fd = 0;
  int out_fd = 1;
  // Exact PC colours as 24-bit colour; unset: from COLORTERM.
  std::optional<bool> true_colour;
  // UTF-8 glyphs and input; unset: from the locale's character set.
  std::optional<bool> utf8;
  // How long Start waits for the terminal to answer its keyboard query.
  double reply_wait_seconds = 0.3;
  // How long Start waits for the terminal to follow a resize request.
  double resize_wait_seconds = 0.2;
  // Let the terminal scroll the page rows when they moved by one row.
  bool scroll_page_rows = true;
};

class TerminalConsole : public Console {
 public:
  TerminalConsole() : TerminalConsole(TerminalOptions{}) {}
  explicit TerminalConsole(const TerminalOptions& options);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Raw mode, the terminal's setup, the emergency restore and the resize
  // watch. False with a message when the terminal cannot be set up.
  bool Start(std::string& error);
  // Puts the terminal back; safe to call more than once.
  void Stop();

  void Present(const ScreenView& view) override;
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms) override;
  double Now() override;
  void Sleep(double seconds) override;
  void Beep() override;

  bool KeyboardProtocolActive() const { return keyboard_protocol_; }

 private:
  using Grid = std::array<Cell, kScreenRows * kScreenCols>;

  bool EnterRawMode(std::string& error);
  void QueryKeyboardProtocol();
  void RequestSizeIfSmall();
  void UpdateSize();
  bool WindowTooSmall() const;
  bool TakeResize();
  bool TakeResume();
  void RedrawAfterWake();
  void ForgetSentScreen();
  void Paint();
  void PaintNotice(std::string& buf);
  void PaintScroll(std::string& buf);
  void PaintRow(std::string& buf, int row);
  void PaintCell(std::string& buf, int row, int col);
  void MoveTo(std::string& buf, int row, int col);
  void SetAttr(std::string& buf, uint8_t attr);
  void PaintCursor(std::string& buf);
  bool ReadInput(std::vector<KeyEvent>& out);
  void DeliverKeys(std::vector<KeyEvent>& keys, std::vector<KeyEvent>& out);
  void WriteAll(const std::string& bytes);
  void PrepareEmergencyRestore();
  std::string RestoreSequence() const;
  int WaitMs(double deadline_seconds, int timeout_ms);

  TerminalOptions options_;
  bool true_colour_ = false;
  bool utf8_ = true;
  bool started_ = false;
  bool keyboard_protocol_ = false;
  bool input_closed_ = false;
  termios saved_termios_{};
  int wake_pipe_[2] = {-1, -1};  // written by the resize and continue signal handlers
  int seen_resumes_ = 0;         // continues after a stop already redrawn for
  int term_cols_ = kScreenCols, term_rows_ = kScreenRows;
  KeyDecoder decoder_;
  std::vector<KeyEvent> early_keys_;  // typed while Start waited for replies

  // What the grid should look like, and what the terminal is known to show.
  Grid wanted_{};
  int cursor_row_ = 1, cursor_col_ = 1;
  bool cursor_visible_ = false;
  bool have_wanted_ = false;
  Grid sent_{};
  std::array<bool, kScreenRows> row_unknown_{};  // the terminal's row content is not known
  bool notice_shown_ = false;
  bool clear_needed_ = true;  // the next paint starts from an erased display
  // The terminal's own state as far as it is known (0 or -1: unknown).
  int term_row_ = 0, term_col_ = 0;
  int term_attr_ = -1;
  int term_cursor_visible_ = -1;
};

}  // namespace he
