// The small interface between the grid and whatever shows it and delivers keys:
// the real terminal in the program, a scripted console in the tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "screen/grid.h"

namespace he {

// What the console needs to mirror: the grid plus the cursor. The grid is the
// text screen's own; a console that needs it later copies it.
struct ScreenView {
  const Grid& grid;
  int cursor_row = 1;  // 1-based
  int cursor_col = 1;
  bool cursor_visible = false;
  // The inspector's cells beside the page; null when the program keeps none.
  // A console shows them only where the window has room for them.
  const PanelGrid* panel = nullptr;
};

// One decoded key: the key string (empty, one byte, or 255 + extended code) and
// whether Shift came with it, as far as the source can tell. A non-ASCII
// character also brings the bytes the terminal sent for it (its UTF-8 in a
// UTF-8 locale, the one byte in any other), which an answer keeps: its key
// string is its code page 437 byte, or keys::CharWithoutGlyph when it has none.
struct KeyEvent {
  KeyEvent() = default;
  KeyEvent(std::string key, bool with_shift = false, std::string typed_utf8 = {})
      : text(std::move(key)), shift(with_shift), utf8(std::move(typed_utf8)) {}

  std::string text;
  bool shift = false;
  std::string utf8;
};

class Console {
 public:
  virtual ~Console() = default;
  // Brings the display up to date with the grid; sends only what changed.
  virtual void Present(const ScreenView& view) = 0;
  // Waits up to timeout_ms (negative: without limit) for keys and appends them
  // to out. Returns false when input has ended (end of file, hang-up).
  virtual bool Poll(std::vector<KeyEvent>& out, int timeout_ms) = 0;
  // Monotonic seconds since an arbitrary origin.
  virtual double Now() = 0;
  virtual void Sleep(double seconds) = 0;
  virtual void Beep() = 0;
  // Stops the program as a job-control stop would, the display given back
  // meanwhile and brought up whole once it continues; a console that cannot
  // stop the program does nothing.
  virtual void Suspend() {}
};

}  // namespace he
