#include "screen/line_editor.h"

#include "screen/cp437.h"
#include "screen/keys.h"
#include "screen/screen_map.h"
#include "screen/text_screen.h"

namespace he {

namespace {

constexpr uint8_t kBackspaceByte = 8;
constexpr uint8_t kTabByte = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kEscapeByte = 27;
constexpr int kTabWidth = 8;

}  // namespace

std::string LineEditor::Answer::Bytes() const {
  std::string bytes;
  for (const std::string& character : typed) bytes += character;
  return bytes;
}

// Puts the cursor on the cell of a text index; an index just past the
// bottom-right cell stands as a pending line break, as printing would leave it.
void LineEditor::MoveCursorToTextIndex(size_t index) {
  const int64_t start_row =
      start_row_ - static_cast<int64_t>(screen_.ScrolledRows() - scrolled_at_start_);
  const int64_t linear =
      (start_row - 1) * kScreenCols + (start_col_ - 1) + static_cast<int64_t>(index);
  const int row = static_cast<int>(linear / kScreenCols) + 1;
  const int col = static_cast<int>(linear % kScreenCols) + 1;
  if (row > kScreenRows) return screen_.PlaceCursorAtPendingBreak();
  screen_.PlaceCursor(row, col);
}

// Reprints the text from an index on, then blanks after it, and returns the
// cursor to that index.
void LineEditor::EchoFrom(const std::string& text, size_t from, size_t erase_after) {
  screen_.SetCursorVisible(false);
  MoveCursorToTextIndex(from);
  screen_.PrintCells(std::string_view(text).substr(from));
  screen_.PrintText(std::string(erase_after, ' '));
  screen_.SetCursorVisible(true);
}

// The bytes a key types into an answer: a printable key byte itself, a
// non-ASCII character the bytes sent for it; nothing for keys that type nothing.
std::string LineEditor::TypedCharacter(const KeyEvent& event) {
  const std::string& key = event.text;
  const bool character = key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32;
  if (character) return event.utf8.empty() ? key : event.utf8;
  return key == keys::CharWithoutGlyph ? event.utf8 : std::string();
}

void LineEditor::Reprint(size_t from, size_t erased, size_t new_point) {
  EchoFrom(answer_.shown, from, erased);
  answer_.point = new_point;
  MoveCursorToTextIndex(answer_.point);
}

void LineEditor::Insert(const std::string& bytes, size_t count) {
  Answer& a = answer_;
  a.shown.insert(a.point, count, static_cast<char>(CellByteOfChar(bytes)));
  a.typed.insert(a.typed.begin() + static_cast<std::ptrdiff_t>(a.point), count, bytes);
  Reprint(a.point, 0, a.point + count);
}

void LineEditor::Erase(size_t at) {
  answer_.shown.erase(at, 1);
  answer_.typed.erase(answer_.typed.begin() + static_cast<std::ptrdiff_t>(at));
  Reprint(at, 1, at);
}

// A one-byte key that types nothing: Enter ends the answer (true); Tab,
// Backspace and Escape edit it.
bool LineEditor::ByteKey(unsigned char key) {
  if (key == kCarriageReturn || key == kLineFeed) return true;
  if (key == kTabByte) {
    Insert(" ", kTabWidth - answer_.point % kTabWidth);
  } else if (key == kBackspaceByte && answer_.point > 0) {
    Erase(answer_.point - 1);
  } else if (key == kEscapeByte) {
    const size_t old_length = answer_.shown.size();
    answer_.shown.clear();
    answer_.typed.clear();
    Reprint(0, old_length, 0);
  }
  return false;
}

// The cursor keys move the point by characters, Up and Down by a screen row.
void LineEditor::ExtendedKey(unsigned char code) {
  const size_t length = answer_.shown.size();
  const size_t row = kScreenCols;
  size_t point = answer_.point;
  switch (code) {
    case keys::kDelete:
      if (point < length) return Erase(point);
      return screen_.Beep();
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
  answer_.point = point;
  MoveCursorToTextIndex(point);
}

std::string LineEditor::Run(std::string_view prompt) {
  screen_.CarryOutPendingBreak();
  screen_.PrintText(prompt);
  screen_.CarryOutPendingBreak();  // the text starts on the next row
  start_row_ = screen_.CursorRow();
  start_col_ = screen_.CursorCol();
  scrolled_at_start_ = screen_.ScrolledRows();
  const bool was_visible = screen_.CursorVisible();
  // Also when the answer cannot grow for want of memory: the cursor goes back
  // to how the caller had it.
  struct VisibilityBack {
    TextScreen& screen;
    bool was;
    ~VisibilityBack() { screen.SetCursorVisible(was); }
  } visibility_back{screen_, was_visible};
  screen_.SetCursorVisible(true);

  for (;;) {
    const KeyEvent event = screen_.WaitKeyEvent();
    const std::string& key = event.text;
    if (const std::string bytes = TypedCharacter(event); !bytes.empty()) {
      Insert(bytes, 1);
    } else if (key.size() == 1) {
      if (ByteKey(static_cast<unsigned char>(key[0]))) break;
    } else {
      ExtendedKey(static_cast<unsigned char>(key[1]));
    }
  }
  MoveCursorToTextIndex(answer_.shown.size());
  screen_.SetCursorVisible(was_visible);  // before the line break, as the console has it
  screen_.NewLine();
  return answer_.Bytes();
}

}  // namespace he
