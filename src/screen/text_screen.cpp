#include "screen/text_screen.h"

#include <algorithm>
#include <cmath>

#include "screen/line_editor.h"

namespace he {

namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspaceByte = 8;
constexpr uint8_t kTabByte = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr int kTabWidth = 8;
constexpr double kRefreshInterval =
    0.05;  // long work updates the terminal at most 20 times a second

// The bytes printing obeys rather than shows.
constexpr bool IsControl(unsigned char b) {
  return b == kBell || b == kBackspaceByte || b == kTabByte || b == kLineFeed ||
         b == kCarriageReturn;
}

bool InRange(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

}  // namespace

TextScreen::TextScreen(Console& console) : console_(console) {
  grid_.Fill(Cell{' ', static_cast<uint8_t>(Attr(fg_, bg_))});
}

void TextScreen::SetScreenSize(int, int) {
  // The grid is always 80 x 43; sizing only homes the cursor, as the console does.
  row_ = 1;
  col_ = 1;
}

void TextScreen::ClearScreen() {
  grid_.Fill(Cell{' ', static_cast<uint8_t>(CurrentAttr())});
  row_ = 1;
  col_ = 1;
  break_pending_ = false;
}

void TextScreen::SetColours(int fg, int bg) {
  if (fg != kKeepColour) fg_ = ((fg % 16) + 16) % 16;
  if (bg != kKeepColour) bg_ = ((bg % 16) + 16) % 16;
}

void TextScreen::PlaceCursor(int row, int col, int visibility) {
  if (row == 0) row = row_;
  if (col == 0) col = col_;
  if (InRange(row, col)) {
    row_ = row;
    col_ = col;
  }
  break_pending_ = false;
  if (visibility == 0) cursor_visible_ = false;
  if (visibility == 1) cursor_visible_ = true;
}

void TextScreen::ScrollUp(int rows) {
  if (rows <= 0) return;
  const Cell blank{' ', static_cast<uint8_t>(CurrentAttr())};
  const int keep = std::max(0, kScreenRows - rows);
  if (keep > 0) grid_.MoveRows(kScreenRows - keep + 1, kScreenRows, 1);
  grid_.FillRows(keep + 1, kScreenRows, blank);
  row_ -= rows;
  scrolled_rows_ += static_cast<uint64_t>(rows);
  ++scrolls_;
}

void TextScreen::ScrollIntoView() {
  if (row_ > kScreenRows) {
    const int excess = row_ - kScreenRows;
    ScrollUp(excess);
    row_ = kScreenRows;
  }
}

void TextScreen::CarryOutPendingBreak() {
  if (!break_pending_) return;
  break_pending_ = false;
  col_ = 1;
  ++row_;
  ScrollIntoView();
}

void TextScreen::PlaceCursorAtPendingBreak() {
  row_ = kScreenRows;
  col_ = kScreenCols;
  break_pending_ = true;
}

void TextScreen::PutByte(uint8_t b) {
  ScrollIntoView();
  grid_.At(row_, col_) = Cell{b, static_cast<uint8_t>(CurrentAttr())};
  if (++col_ > kScreenCols) {
    col_ = 1;
    ++row_;
  }
}

// Bytes that each go into a cell, as PutByte puts them, a row's part at a
// time: the page is 2,560 of them, drawn again after every key.
void TextScreen::PutRun(const unsigned char* bytes, size_t count) {
  const auto attr = static_cast<uint8_t>(CurrentAttr());
  while (count > 0) {
    ScrollIntoView();
    const int room_cols = kScreenCols - col_ + 1;
    const auto room = static_cast<size_t>(room_cols);
    const size_t part = std::min(count, room);
    Cell* cells = &grid_.At(row_, col_);
    for (size_t i = 0; i < part; ++i) cells[i] = Cell{bytes[i], attr};
    bytes += part;
    count -= part;
    col_ += static_cast<int>(part);
    if (col_ > kScreenCols) {
      col_ = 1;
      ++row_;
    }
  }
}

// One byte by the printing rules; true when it wrote a cell.
bool TextScreen::PrintByte(unsigned char b) {
  switch (b) {
    case kBell:
      Beep();
      return false;
    case kBackspaceByte:
      if (col_ > 1) --col_;
      return false;
    case kTabByte:
      do {
        PutByte(' ');
      } while (col_ != 1 && (col_ - 1) % kTabWidth != 0);
      return true;
    case kLineFeed:
      col_ = 1;
      ++row_;
      return false;
    case kCarriageReturn:
      col_ = 1;
      return false;
    default:
      PutByte(b);
      return true;
  }
}

// A print that ran past the bottom row scrolls, unless it just wrote the
// bottom-right cell: then the line break waits for the next print.
void TextScreen::SettleBelowBottom(bool last_was_write) {
  if (row_ <= kScreenRows) return;
  if (last_was_write && row_ == kScreenRows + 1 && col_ == 1) {
    row_ = kScreenRows;
    col_ = kScreenCols;
    break_pending_ = true;
  } else {
    ScrollIntoView();
  }
}

void TextScreen::PrintRaw(std::string_view text) {
  if (text.empty()) return;
  CarryOutPendingBreak();
  // Whether the last cursor movement was a write; a beep moves nothing.
  bool last_was_write = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t at = 0; at < size;) {
    size_t shown = at;
    while (shown < size && !IsControl(bytes[shown])) ++shown;
    if (shown > at) {
      PutRun(bytes + at, shown - at);
      last_was_write = true;
    }
    if (shown == size) break;
    const bool wrote = PrintByte(bytes[shown]);
    if (bytes[shown] != kBell) last_was_write = wrote;
    at = shown + 1;
  }
  SettleBelowBottom(last_was_write);
}

void TextScreen::PrintEveryByte(std::string_view text) {
  if (text.empty()) return;
  CarryOutPendingBreak();
  PutRun(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  SettleBelowBottom(true);
}

void TextScreen::PrintText(std::string_view text, bool line_break) {
  PrintRaw(text);
  if (line_break) PrintRaw("\r\n");
}

void TextScreen::PrintCells(std::string_view text, bool line_break) {
  PrintEveryByte(text);
  if (line_break) PrintRaw("\r\n");
}

void TextScreen::NewLine() {
  PrintRaw("\r\n");
}

uint8_t TextScreen::ReadCellChar(int row, int col) const {
  return InRange(row, col) ? grid_.At(row, col).ch : 0;
}

uint8_t TextScreen::ReadCellAttr(int row, int col) const {
  return InRange(row, col) ? grid_.At(row, col).attr : 0;
}

void TextScreen::PrintCellChar(int row, int col) {
  const auto shown = static_cast<char>(ReadCellChar(row, col));
  PrintRaw(std::string_view(&shown, 1));
}

// --- keys ---

// Keys waiting at the console join the queue first, so a full queue drops the
// oldest keys, not the newest.
std::string TextScreen::ReadKey() {
  queue_.TakeFrom(console_, 0);
  if (queue_.empty()) return "";
  return queue_.Pop().text;
}

KeyEvent TextScreen::WaitKeyEvent() {
  queue_.TakeFrom(console_, 0);
  while (queue_.empty()) {
    if (queue_.closed()) throw InputClosed();
    Refresh();
    queue_.TakeFrom(console_, -1);
  }
  return queue_.Pop();
}

bool TextScreen::KeyWithin(double seconds) {
  queue_.TakeFrom(console_, 0);
  if (!queue_.empty() || queue_.closed()) return true;
  Refresh();
  queue_.TakeFrom(console_, static_cast<int>(std::ceil(std::max(seconds, 0.0) * 1000)));
  return !queue_.empty() || queue_.closed();
}

std::string TextScreen::WaitKey() {
  return WaitKeyEvent().text;
}

double TextScreen::SecondsNow() {
  return console_.Now();
}

void TextScreen::Pause(double seconds) {
  Refresh();
  console_.Sleep(seconds);
}

void TextScreen::Beep() {
  console_.Beep();
}

void TextScreen::Suspend() {
  console_.Suspend();
}

void TextScreen::Refresh() {
  const PanelGrid* panel = nullptr;
  if (fill_panel_) {
    fill_panel_(panel_);
    panel = &panel_;
  }
  console_.Present(ScreenView{grid_, row_, col_, cursor_visible_, panel});
  last_refresh_ = console_.Now();
}

void TextScreen::RefreshSometimes() {
  if (console_.Now() - last_refresh_ >= kRefreshInterval) Refresh();
}

// --- line editor ---

std::string TextScreen::InputLine(std::string_view prompt) {
  ++line_inputs_;
  return LineEditor(*this).Run(prompt);
}

}  // namespace he
