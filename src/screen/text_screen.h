// The screen and keyboard half of the service layer: an 80 x 43 grid of cells
// that is the only truth for every read-back, with the console's printing rules
// and a cursor; it hands the keys out of its KeyQueue (screen/key_queue.h) and
// asks a line through its LineEditor (screen/line_editor.h). It knows nothing
// of terminals; a Console mirrors it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "screen/console.h"
#include "screen/grid.h"
#include "screen/key_queue.h"
#include "screen/screen_map.h"

namespace he {

// Thrown by a key wait when the input has ended (the terminal is gone); the
// main loop turns it into the exit steps.
struct InputClosed : std::runtime_error {
  InputClosed() : std::runtime_error("input closed") {}
};

inline constexpr int kKeepColour = -1;

class TextScreen {
 public:
  explicit TextScreen(Console& console);

  // Screen.
  void SetScreenSize(int cols, int rows);
  void ClearScreen();
  void SetColours(int fg, int bg = kKeepColour);
  void PlaceCursor(int row, int col, int visibility = -1);
  void PrintText(std::string_view text, bool line_break = false);
  // Prints every byte of the text into a cell of its own, shown by its code
  // page 437 glyph: no byte of it moves the cursor, beeps or breaks the line.
  // Wraps and scrolls as PrintText does. For texts from outside (a file name,
  // a typed answer, a search text), which are shown, never obeyed.
  void PrintCells(std::string_view text, bool line_break = false);
  void NewLine();
  uint8_t ReadCellChar(int row, int col) const;  // 0 outside the screen
  uint8_t ReadCellAttr(int row, int col) const;  // 0 outside the screen
  // Prints, at the cursor and in the current colours, the character read back
  // from a cell: how the page is recoloured without changing what it shows.
  void PrintCellChar(int row, int col);

  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  bool CursorVisible() const { return cursor_visible_; }
  int Foreground() const { return fg_; }
  int Background() const { return bg_; }
  int CurrentAttr() const { return Attr(fg_, bg_); }

  // Keyboard and time.
  std::string ReadKey();  // never waits; "" when no key is queued
  std::string WaitKey();  // brings the display up to date, then blocks for a key
  // The same, with what came with the key: a terminal reports no held keys, so
  // Shift travels with the key it was pressed with.
  KeyEvent WaitKeyEvent();
  // Brings the display up to date and waits at most `seconds` for a key,
  // which stays queued; true when one is there, or the input has ended (the
  // next wait says so). For a wait that also watches something else.
  bool KeyWithin(double seconds);
  // The answer keeps the bytes the user typed (a non-ASCII character as the
  // bytes the terminal sent for it, in any locale), while each character takes
  // one cell, shown by its code page 437 glyph or '?'; the line editor's keys
  // move and erase whole characters.
  std::string InputLine(std::string_view prompt);
  // True once the input has ended and no typed key is left: long work that
  // polls keys stops as if cancelled instead of running on for nobody.
  bool InputEnded() const { return queue_.closed() && queue_.empty(); }
  double SecondsNow();
  void Pause(double seconds);  // brings the display up to date, then sleeps
  void Beep();
  // Stops the program as a job until it is continued (Console::Suspend).
  void Suspend();

  // Display updates: Refresh always; RefreshSometimes at a bounded rate, for
  // long work that keeps changing the grid.
  void Refresh();
  void RefreshSometimes();

  // The inspector beside the page: cells of its own, which no read-back
  // reaches, filled by `fill` from the program's state before every update.
  void SetSidePanel(std::function<void(PanelGrid&)> fill) { fill_panel_ = std::move(fill); }

  // Counters a caller compares before and after a command: whether the
  // screen scrolled (the fixed frame moved away), whether a line was asked
  // (its answer may have run over the fixed frame).
  uint64_t ScrollCount() const { return scrolls_; }
  uint64_t LineInputCount() const { return line_inputs_; }

  // What the line editor moves the cursor by, beside PlaceCursor: the
  // visibility alone; the cursor past the bottom-right cell, as a print that
  // filled it leaves it (a line break pending); that break carried out; and
  // the rows scrolled so far, by which a text's start moves up.
  void SetCursorVisible(bool visible) { cursor_visible_ = visible; }
  void PlaceCursorAtPendingBreak();
  void CarryOutPendingBreak();
  uint64_t ScrolledRows() const { return scrolled_rows_; }

 private:
  void PutByte(uint8_t b);
  void PutRun(const unsigned char* bytes, size_t count);
  void ScrollUp(int rows);
  void ScrollIntoView();
  void PrintRaw(std::string_view text);
  void PrintEveryByte(std::string_view text);
  bool PrintByte(unsigned char b);
  void SettleBelowBottom(bool last_was_write);

  Console& console_;
  Grid grid_;
  PanelGrid panel_;
  std::function<void(PanelGrid&)> fill_panel_;
  int row_ = 1, col_ = 1;
  bool cursor_visible_ = true;
  bool break_pending_ = false;
  int fg_ = kLightGrey, bg_ = kBlack;
  KeyQueue queue_;
  double last_refresh_ = -1e9;
  uint64_t scrolls_ = 0;
  uint64_t scrolled_rows_ = 0;
  uint64_t line_inputs_ = 0;
};

}  // namespace he
