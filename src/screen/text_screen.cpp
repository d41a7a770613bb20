#include "screen/text_screen.h"

#include <algorithm>

#include "screen/cp437.h"
#include "screen/keys.h"

namespace he {

namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspaceByte = 8;
constexpr uint8_t kTabByte = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kEscapeByte = 27;
constexpr int kTabWidth = 8;
constexpr double kRefreshInterval =
    0.05;  // long work updates the terminal at most 20 times a second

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
  line_start_row_ -= rows;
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

void TextScreen::PutByte(uint8_t b) {
  ScrollIntoView();
  grid_.At(row_, col_) = Cell{b, static_cast<uint8_t>(CurrentAttr())};
  if (++col_ > kScreenCols) {
    col_ = 1;
    ++row_;
  }
}

// Prints one text by the console's rules; the caller's line break is a text of its own.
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
  for (unsigned char b : text) {
    const bool wrote = PrintByte(b);
    if (b != kBell) last_was_write = wrote;
  }
  SettleBelowBottom(last_was_write);
}

void TextScreen::PrintEveryByte(std::string_view text) {
  if (text.empty()) return;
  CarryOutPendingBreak();
  for (unsigned char b : text) PutByte(b);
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

KeyEvent TextScreen::PopKey() {
  KeyEvent key = std::move(queue_.front());
  queue_.pop_front();
  return key;
}

// Keys waiting at the console join the queue first, so a full queue drops the
// oldest keys, not the newest.
std::string TextScreen::ReadKey() {
  TakeConsoleKeys(0);
  if (queue_.empty()) return "";
  return PopKey().text;
}

KeyEvent TextScreen::WaitKeyEvent() {
  TakeConsoleKeys(0);
  while (queue_.empty()) {
    if (input_closed_) throw InputClosed();
    Refresh();
    TakeConsoleKeys(-1);
  }
  return PopKey();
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
  console_.Present(ScreenView{grid_, row_, col_, cursor_visible_});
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
  PrintEveryByte(std::string_view(text).substr(from));
  PrintRaw(std::string(erase_after, ' '));
  cursor_visible_ = true;
}

// The bytes a key types into an answer: a printable key byte itself, a
// non-ASCII character the bytes sent for it; nothing for keys that type nothing.
std::string TextScreen::TypedCharacter(const KeyEvent& event) {
  const std::string& key = event.text;
  const bool character = key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32;
  if (character) return event.utf8.empty() ? key : event.utf8;
  return key == keys::CharWithoutGlyph ? event.utf8 : std::string();
}

// The answer being typed: one cell per character in `shown`, each
// character's own bytes in `typed`; `point` counts characters.
struct TextScreen::LineAnswer {
  std::string shown;
  std::vector<std::string> typed;
  size_t point = 0;

  std::string Bytes() const {
    std::string bytes;
    for (const std::string& character : typed) bytes += character;
    return bytes;
  }
};

void TextScreen::ReprintAnswer(LineAnswer& a, size_t from, size_t erased, size_t new_point) {
  EchoFrom(a.shown, from, erased);
  a.point = new_point;
  MoveCursorToTextIndex(a.point);
}

void TextScreen::InsertIntoAnswer(LineAnswer& a, const std::string& bytes, size_t count) {
  a.shown.insert(a.point, count, static_cast<char>(CellByteOfChar(bytes)));
  a.typed.insert(a.typed.begin() + static_cast<std::ptrdiff_t>(a.point), count, bytes);
  ReprintAnswer(a, a.point, 0, a.point + count);
}

void TextScreen::EraseFromAnswer(LineAnswer& a, size_t at) {
  a.shown.erase(at, 1);
  a.typed.erase(a.typed.begin() + static_cast<std::ptrdiff_t>(at));
  ReprintAnswer(a, at, 1, at);
}

// A one-byte key that types nothing: Enter ends the answer (true); Tab,
// Backspace and Escape edit it.
bool TextScreen::AnswerByteKey(LineAnswer& a, unsigned char key) {
  if (key == kCarriageReturn || key == kLineFeed) return true;
  if (key == kTabByte) {
    InsertIntoAnswer(a, " ", kTabWidth - a.point % kTabWidth);
  } else if (key == kBackspaceByte && a.point > 0) {
    EraseFromAnswer(a, a.point - 1);
  } else if (key == kEscapeByte) {
    const size_t old_length = a.shown.size();
    a.shown.clear();
    a.typed.clear();
    ReprintAnswer(a, 0, old_length, 0);
  }
  return false;
}

// The cursor keys move the point by characters, Up and Down by a screen row.
void TextScreen::AnswerExtendedKey(LineAnswer& a, unsigned char code) {
  const size_t length = a.shown.size();
  const size_t row = kScreenCols;
  size_t point = a.point;
  switch (code) {
    case keys::kDelete:
      if (point < length) return EraseFromAnswer(a, point);
      return Beep();
    case keys::kLeft:
      if (point > 0) --point;
      break;
    case keys::kRight:
      if (point < length) ++point;
      break;
    case keys::kHome:
      point = 0;
      break;
    case keys::kEnd:
      point = length;
      break;
    case keys::kUp:
      if (point >= row) point -= row;
      break;
    case keys::kDown:
      if (length - point >= row) point += row;
      break;
    default:
      return;
  }
  a.point = point;
  MoveCursorToTextIndex(point);
}

std::string TextScreen::InputLine(std::string_view prompt) {
  ++line_inputs_;
  CarryOutPendingBreak();
  PrintRaw(prompt);
  if (break_pending_) CarryOutPendingBreak();  // the text starts on the next row
  line_start_row_ = row_;
  line_start_col_ = col_;
  const bool was_visible = cursor_visible_;
  // Also when the answer cannot grow for want of memory: the cursor goes back
  // to how the caller had it.
  struct VisibilityBack {
    bool& visible;
    bool was;
    ~VisibilityBack() { visible = was; }
  } visibility_back{cursor_visible_, was_visible};
  cursor_visible_ = true;

  LineAnswer answer;
  for (;;) {
    const KeyEvent event = WaitKeyEvent();
    const std::string& key = event.text;
    if (const std::string bytes = TypedCharacter(event); !bytes.empty()) {
      InsertIntoAnswer(answer, bytes, 1);
    } else if (key.size() == 1) {
      if (AnswerByteKey(answer, static_cast<unsigned char>(key[0]))) break;
    } else {
      AnswerExtendedKey(answer, static_cast<unsigned char>(key[1]));
    }
  }
  MoveCursorToTextIndex(answer.shown.size());
  cursor_visible_ = was_visible;  // before the line break, as the console has it
  PrintRaw("\r\n");
  return answer.Bytes();
}

}  // namespace he
