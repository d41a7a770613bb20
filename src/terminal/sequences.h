// Every escape sequence the console sends, spelled once. The modes it
// changes come in pairs: the bytes that set a mode up and those that put it
// back, so that no setup can go without its restore.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace he {

// A window's size in character cells.
struct WindowCells {
  int cols = 0;
  int rows = 0;
  bool operator==(const WindowCells&) const = default;
};

}  // namespace he

namespace he::seq {

// One terminal mode the console changes for its whole run.
struct ModePair {
  std::string_view setup;
  std::string_view restore;
};

// In the order the restore sends them; the setup sends them too, in the same
// order, each time the terminal may have lost them (start, resume, repaint).
inline constexpr ModePair kRunModes[] = {
    {"", "\x1b[r"},              // DECSTBM: the painter sets margins only around a scroll
    {"\x1b[0m", "\x1b[0m"},      // SGR 0: the painter's colours; back to the terminal's own
    {"\x1b[?7l", "\x1b[?7h"},    // DECAWM: the last column does not wrap; shells expect it on
    {"\x1b[?25l", "\x1b[?25h"},  // DECTCEM: the cursor hidden unless the grid shows it
};

// Progressive keyboard enhancement, pushed only when the terminal answered the
// query: flags 1|4|8|16 (disambiguate, alternate keys, every key as CSI u,
// associated text). With all keys reported, Caps Lock and Shift are told apart
// also for letters, and Escape needs no timeout. The pop goes out first.
inline constexpr ModePair kKeyboardMode = {"\x1b[>29u", "\x1b[<u"};

// After the restore the shell prompt goes under the frame (row 43, then a new line).
inline constexpr std::string_view kBelowFrame = "\x1b[43;1H\r\n";

// Start-up questions; the device attributes reply, which every terminal
// sends, ends the wait for the keyboard one.
inline constexpr std::string_view kQueryKeyboard = "\x1b[?u";
inline constexpr std::string_view kQueryDevice = "\x1b[c";
// xterm window operation: report the text area's size in pixels, answered as
// "CSI 4 ; height ; width t". The device attributes question sent after it
// ends the wait where the terminal does not answer.
inline constexpr std::string_view kAskTextArea = "\x1b[14t";

// xterm window operation: resize the text area to rows x columns.
inline std::string ResizeRequest(WindowCells size) {
  return "\x1b[8;" + std::to_string(size.rows) + ";" + std::to_string(size.cols) + "t";
}

// Painting.
inline constexpr std::string_view kResetColours = kRunModes[1].setup;
inline constexpr std::string_view kHideCursor = kRunModes[3].setup;
inline constexpr std::string_view kShowCursor = kRunModes[3].restore;
inline constexpr std::string_view kResetMargins = kRunModes[0].restore;
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";  // home, erase the display
inline constexpr std::string_view kCursorRight = "\x1b[C";         // CUF 1
inline constexpr std::string_view kIndex =
    "\x1b"
    "D";  // IND: at the bottom margin, scroll up
inline constexpr std::string_view kReverseIndex =
    "\x1b"
    "M";  // RI: at the top margin, scroll down
inline constexpr char kBell = '\a';
inline constexpr std::string_view kEraseToRowEnd = "\x1b[K";  // EL 0

// Left and right margins around the page's 80 columns for one scroll: DECLRMM
// on, DECSLRM 1..80; DECLRMM off again puts the side margins back. Sent only
// to a terminal that reported the mode, where CSI s would otherwise save the
// cursor.
inline constexpr ModePair kPageMargins = {"\x1b[?69h\x1b[1;80s", "\x1b[?69l"};
// DECRQM: does the terminal know DECLRMM? Answered "CSI ? 69 ; Ps $ y".
inline constexpr std::string_view kQuerySideMargins = "\x1b[?69$p";

// The run's modes set up: at start, and before every whole paint.
inline std::string SetupSequence() {
  std::string s;
  for (const ModePair& m : kRunModes) s += m.setup;
  return s;
}

// The terminal put back, the keyboard mode popped first when it was pushed.
inline std::string RestoreSequence(bool keyboard_pushed) {
  std::string s(keyboard_pushed ? kKeyboardMode.restore : "");
  for (const ModePair& m : kRunModes) s += m.restore;
  return s += kBelowFrame;
}

// The restore on the way out: a window the program resized gets its old size
// back, last, once the shell's prompt has its place below the frame.
inline std::string ExitSequence(bool keyboard_pushed, std::optional<WindowCells> put_back) {
  std::string s = RestoreSequence(keyboard_pushed);
  if (put_back) s += ResizeRequest(*put_back);
  return s;
}

}  // namespace he::seq
