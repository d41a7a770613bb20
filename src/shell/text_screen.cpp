#include "screen/text_screen.h"

#include <algorithm>

#include "screen/keys.h"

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

bool InRange(int row, int col) {
  return row >= 1 && row <= kScreenRows && col >= 1 && col <= kScreenCols;
}

}  // namespace

TextScreen::TextScreen(Console& console) : console_(console) {
  cells_.fill(Cell{' ', static_cast<uint8_t>(Attr(fg_, bg_))});
}

void TextScreen::SetScreenSize(int, int) {
  // The grid is always 80 x 43; sizing only homes the cursor, as the console does.
  row_ = 1;
  col_ = 1;
}

void TextScreen::ClearScreen() {
  cells_.fill(Cell{' ', static_cast<uint8_t>(CurrentAttr())});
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
  std::move(cells_.begin() + (kScreenRows - keep) * kScreenCols, cells_.end(), cells_.begin());
  std::fill(cells_.begin() + keep * kScreenCols, cells_.end(), blank);
  row_ -= rows;
  line_start_row_ -= rows;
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

void TextScreen::PutByte(uint8_t b) {
  ScrollIntoView();
  At(row_, col_) = Cell{b, static_cast<uint8_t>(CurrentAttr())};
  if (++col_ > kScreenCols) {
    col_ = 1;
    ++row_;
  }
}

// Prints one text by the console's rules; the caller's line break is a text of its own.
void TextScreen::PrintRaw(std::string_view text) {
  if (text.empty()) return;
  CarryOutPendingBreak();
  // Whether the last cursor movement was a write; a beep moves nothing.
  bool last_was_write = false;
  for (unsigned char b : text) {
    if (b != kBell) last_was_write = false;
    switch (b) {
      case kBell:
        Beep();
        break;
      case kBackspaceByte:
        if (col_ > 1) --col_;
        break;
      case kTabByte:
        do {
          PutByte(' ');
        } while (col_ != 1 && (col_ - 1) % kTabWidth != 0);
        last_was_write = true;
        break;
      case kLineFeed:
        col_ = 1;
        ++row_;
        break;
      case kCarriageReturn:
        col_ = 1;
        break;
      default:
        PutByte(b);
        last_was_write = true;
        break;
    }
  }
  if (row_ > kScreenRows) {
    if (last_was_write && row_ == kScreenRows + 1 && col_ == 1) {
      // The bottom-right cell was just written: no scroll, the break waits.
      row_ = kScreenRows;
      col_ = kScreenCols;
      break_pending_ = true;
    } else {
      ScrollIntoView();
    }
  }
}

void TextScreen::PrintText(std::string_view text, bool line_break) {
  PrintRaw(text);
  if (line_break) PrintRaw("\r\n");
}

void TextScreen::PrintNumber(int64_t value) {
  const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  std::string text(1, value < 0 ? '-' : ' ');
  text += std::to_string(magnitude);
  PrintText(text);
}

void TextScreen::NewLine() {
  PrintRaw("\r\n");
}

uint8_t TextScreen::ReadCellChar(int row, int col) const {
  return InRange(row, col) ? cells_[(row - 1) * kScreenCols + (col - 1)].ch : 0;
}

uint8_t TextScreen::ReadCellAttr(int row, int col) const {
  return InRange(row, col) ? cells_[(row - 1) * kScreenCols + (col - 1)].attr : 0;
}

void TextScreen::PrintCellChar(int row, int col) {
  PrintText(std::string(1, static_cast<char>(ReadCellChar(row, col))));
}

// --- keys ---

void TextScreen::PushKey(KeyEvent key) {
  if (key.text.empty()) return;
  if (queue_.size() >= kKeyQueueLimit) queue_.pop_front();  // a full queue drops its oldest key
  queue_.push_back(std::move(key));
}

void TextScreen::TakeConsoleKeys(int timeout_ms) {
  if (input_closed_) return;
  std::vector<KeyEvent> events;
  if (!console_.Poll(events, timeout_ms)) input_closed_ = true;
  for (auto& e : events) PushKey(std::move(e));
}

std::string TextScreen::PopKey() {
  KeyEvent key = std::move(queue_.front());
  queue_.pop_front();
  last_key_shift_ = key.shift;
  return std::move(key.text);
}

// Keys waiting at the console join the queue first, so a full queue drops the
// oldest keys, not the newest.
std::string TextScreen::ReadKey() {
  TakeConsoleKeys(0);
  if (queue_.empty()) return "";
  return PopKey();
}

std::string TextScreen::WaitKey() {
  TakeConsoleKeys(0);
  while (queue_.empty()) {
    if (input_closed_) throw InputClosed();
    Refresh();
    TakeConsoleKeys(-1);
  }
  return PopKey();
}

bool TextScreen::IsKeyDown(int scan_code) const {
  // A terminal reports no held keys: answer from the modifiers of the last key.
  if (scan_code == kScanLeftShift || scan_code == kScanRightShift) return last_key_shift_;
  return false;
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

void TextScreen::Refresh() {
  console_.Present(ScreenView{cells_, row_, col_, cursor_visible_});
  last_refresh_ = console_.Now();
}

void TextScreen::RefreshSometimes() {
  if (console_.Now() - last_refresh_ >= kRefreshInterval) Refresh();
}

// --- line editor ---

// Puts the cursor on the cell of a text index; an index just past the
// bottom-right cell stands as a pending line break, as printing would leave it.
void TextScreen::MoveCursorToTextIndex(size_t index) {
  const int64_t linear = static_cast<int64_t>(line_start_row_ - 1) * kScreenCols +
                         (line_start_col_ - 1) + static_cast<int64_t>(index);
  const int row = static_cast<int>(linear / kScreenCols) + 1;
  const int col = static_cast<int>(linear % kScreenCols) + 1;
  if (row > kScreenRows) {
    row_ = kScreenRows;
    col_ = kScreenCols;
    break_pending_ = true;
    return;
  }
  PlaceCursor(row, col);
}

// Reprints the text from an index on, then blanks after it, and returns the
// cursor to that index.
void TextScreen::EchoFrom(const std::string& text, size_t from, size_t erase_after) {
  cursor_visible_ = false;
  MoveCursorToTextIndex(from);
  PrintRaw(std::string_view(text).substr(from));
  PrintRaw(std::string(erase_after, ' '));
  cursor_visible_ = true;
}

std::string TextScreen::InputLine(std::string_view prompt) {
  CarryOutPendingBreak();
  PrintRaw(prompt);
  if (break_pending_) CarryOutPendingBreak();  // the text starts on the next row
  line_start_row_ = row_;
  line_start_col_ = col_;
  const bool was_visible = cursor_visible_;
  cursor_visible_ = true;

  std::string text;
  size_t point = 0;
  auto reprint = [&](size_t from, size_t erased, size_t new_point) {
    EchoFrom(text, from, erased);
    point = new_point;
    MoveCursorToTextIndex(point);
  };
  for (;;) {
    const std::string key = WaitKey();
    const auto first = static_cast<unsigned char>(key[0]);
    if (key.size() == 1) {
      if (first == kCarriageReturn || first == kLineFeed) break;
      if (first >= 32) {
        text.insert(point, 1, key[0]);
        reprint(point, 0, point + 1);
      } else if (first == kTabByte) {
        const size_t count = kTabWidth - point % kTabWidth;
        text.insert(point, count, ' ');
        reprint(point, 0, point + count);
      } else if (first == kBackspaceByte && point > 0) {
        text.erase(point - 1, 1);
        reprint(point - 1, 1, point - 1);
      } else if (first == 27) {
        const size_t old_length = text.size();
        text.clear();
        reprint(0, old_length, 0);
      }
      continue;
    }
    switch (static_cast<unsigned char>(key[1])) {
      case keys::kDelete:
        if (point < text.size()) {
          text.erase(point, 1);
          reprint(point, 1, point);
        } else {
          Beep();
        }
        break;
      case keys::kLeft:
        if (point > 0) MoveCursorToTextIndex(--point);
        break;
      case keys::kRight:
        if (point < text.size()) MoveCursorToTextIndex(++point);
        break;
      case keys::kHome:
        MoveCursorToTextIndex(point = 0);
        break;
      case keys::kEnd:
        MoveCursorToTextIndex(point = text.size());
        break;
      case keys::kUp:
        if (point >= static_cast<size_t>(kScreenCols)) MoveCursorToTextIndex(point -= kScreenCols);
        break;
      case keys::kDown:
        if (text.size() - point >= static_cast<size_t>(kScreenCols))
          MoveCursorToTextIndex(point += kScreenCols);
        break;
      default:
        break;
    }
  }
  MoveCursorToTextIndex(text.size());
  cursor_visible_ = was_visible;
  PrintRaw("\r\n");
  return text;
}

}  // namespace he
