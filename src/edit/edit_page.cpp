// Edit mode: the page on the screen is the working copy. A cursor made only of
// colours moves over the cells, typed keys overwrite them, and Enter reads the
// 512 digit pairs back from the screen into PageBuffer. The write-back then
// relies on what is left behind: the colours of the cells that were passed
// over, and EditSessionFlag, EditExtent, TruncateOffset and LastByteReached.
#include <algorithm>
#include <cstdint>
#include <string>

#include "edit/commands.h"
#include "editor/commands.h"
#include "editor/conversions.h"
#include "screen/keys.h"

namespace he {

namespace {

// Keys rewritten inside a pass, so that a later test of the same pass acts on
// them as Right, Down or Up: a typed byte moves on, a row end moves a row.
const std::string kAsRight = "MM";
const std::string kAsDown = "PP";
const std::string kAsUp = "HH";

constexpr char kTab = '\t';
constexpr char kBackspace = '\b';
constexpr int kHexField = 0;
constexpr int kAsciiField = 1;
// The normal cell colours edit mode restores.
constexpr int kEditForeColour = kLightGrey;
constexpr int kEditBackColour = kBlue;

struct EditState {
  int CursorRow = kPageFirstRow;
  int HexColumn = kFirstHexCol;
  int AsciiColumn = kFirstCharCol;
  int AsciiField = kHexField;
  int MarkTruncation = 0;
  std::string EditKey;
};

int CursorOffset(const EditState& st) {
  return (st.CursorRow - kPageFirstRow) * kBytesPerLine + (st.AsciiColumn - kFirstCharCol);
}

// The blank between two bytes' digits (columns 17, 20, ..., 62).
bool IsBlankColumn(int col) {
  return col % kCellsPerByte == 2;
}

void RowDown(EditState& st) {
  st.CursorRow = st.CursorRow == kPageLastRow ? kPageFirstRow : st.CursorRow + 1;
}

void RowUp(EditState& st) {
  st.CursorRow = st.CursorRow == kPageFirstRow ? kPageLastRow : st.CursorRow - 1;
}

// What Left does at the start of a row: an arrow rewrites the key so that the
// pass's Up test moves the row; Backspace moves the row itself.
enum class RowStart { kRewriteKey, kMoveRowNow };

void WrapToRowAbove(EditState& st, RowStart at_start) {
  if (at_start == RowStart::kRewriteKey) {
    st.EditKey = kAsUp;
  } else {
    RowUp(st);
  }
}

// Hexadecimal field: one digit at a time, skipping the blanks between bytes.
void HexRight(EditState& st) {
  ++st.HexColumn;
  if (IsBlankColumn(st.HexColumn)) ++st.AsciiColumn;
  if (st.HexColumn > kLastHexCol) {
    st.HexColumn = kFirstHexCol;
    st.AsciiColumn = kFirstCharCol;
    st.EditKey = kAsDown;
  }
  if (IsBlankColumn(st.HexColumn)) ++st.HexColumn;
}

void HexLeft(EditState& st, RowStart at_start) {
  --st.HexColumn;
  if (IsBlankColumn(st.HexColumn)) --st.AsciiColumn;
  if (st.HexColumn < kFirstHexCol) {
    st.HexColumn = kLastHexCol;
    st.AsciiColumn = kLastCharCol;
    WrapToRowAbove(st, at_start);
  }
  if (IsBlankColumn(st.HexColumn)) --st.HexColumn;
}

// ASCII field: one byte at a time; HexColumn stays on the byte's high digit.
void AsciiRight(EditState& st) {
  st.HexColumn += kCellsPerByte;
  ++st.AsciiColumn;
  if (st.HexColumn > kLastHexCol) {
    st.HexColumn = kFirstHexCol;
    st.AsciiColumn = kFirstCharCol;
    st.EditKey = kAsDown;
  }
}

void AsciiLeft(EditState& st, RowStart at_start) {
  st.HexColumn -= kCellsPerByte;
  --st.AsciiColumn;
  if (st.HexColumn < kFirstHexCol) {
    st.HexColumn = kLastByteHighCol;
    st.AsciiColumn = kLastCharCol;
    WrapToRowAbove(st, at_start);
  }
}

void HexLeftKey(EditState& st) {
  HexLeft(st, RowStart::kRewriteKey);
}
void AsciiLeftKey(EditState& st) {
  AsciiLeft(st, RowStart::kRewriteKey);
}

using Move = void (*)(EditState&);

struct Movement {
  char code;  // second byte of the (possibly rewritten) key
  Move hex;
  Move ascii;
};

// Tested in this order within one pass: Right before Down and Left before Up,
// so a rewritten key moves the row in the same pass and the page is a ring.
constexpr Movement kMovements[] = {
    {keys::kRight, HexRight, AsciiRight},
    {keys::kLeft, HexLeftKey, AsciiLeftKey},
    {keys::kDown, RowDown, RowDown},
    {keys::kUp, RowUp, RowUp},
};

void HandleMovementKey(EditState& st) {
  for (const Movement& m : kMovements) {
    if (st.EditKey[1] != m.code) continue;
    if (st.AsciiField == kHexField) {
      st.MarkTruncation = 0;
      m.hex(st);
    } else {
      m.ascii(st);
    }
  }
}

void SetNormalColours(Editor& ed) {
  ed.screen.SetColours(kEditForeColour, kEditBackColour);
}

// Prints a cell again with its own character, in the current colours.
void Reprint(TextScreen& s, int row, int col) {
  s.PlaceCursor(row, col);
  s.PrintCellChar(row, col);
}

struct CursorLook {
  int digit_cells;  // how many digit cells the cursor covers
  int digit_fg, digit_bg;
  int char_fg, char_bg;
};

// The active field's cells in black on light green, the other field's in
// light grey on green.
constexpr CursorLook kCursorLooks[] = {
    {1, kBlack, kLightGreen, kLightGrey, kGreen},  // hexadecimal field: one digit
    {2, kLightGrey, kGreen, kBlack, kLightGreen},  // ASCII field: the byte
};

void PaintCursorCells(Editor& ed, const EditState& st, bool highlighted) {
  TextScreen& s = ed.screen;
  const CursorLook& look = kCursorLooks[st.AsciiField];
  if (highlighted) s.SetColours(look.digit_fg, look.digit_bg);
  for (int i = 0; i < look.digit_cells; ++i) Reprint(s, st.CursorRow, st.HexColumn + i);
  if (highlighted) s.SetColours(look.char_fg, look.char_bg);
  Reprint(s, st.CursorRow, st.AsciiColumn);
}

void DrawCursor(Editor& ed, const EditState& st) {
  PaintCursorCells(ed, st, true);
}

// Leaves the cells in the normal colours, also a shaded one the cursor passed.
void RemoveCursor(Editor& ed, const EditState& st) {
  SetNormalColours(ed);
  PaintCursorCells(ed, st, false);
}

// The byte a digit pair on the screen shows.
uint8_t DigitPairValue(const TextScreen& s, int row, int high_col) {
  std::string text = "&h";
  text += static_cast<char>(s.ReadCellChar(row, high_col));
  text += static_cast<char>(s.ReadCellChar(row, high_col + 1));
  return static_cast<uint8_t>(static_cast<int64_t>(ParseNumber(text)) & 0xFF);
}

// Brings the whole ASCII field up to date with the digit cells, in the
// current colours.
void RebuildAsciiColumn(Editor& ed) {
  TextScreen& s = ed.screen;
  for (int row = kPageFirstRow; row <= kPageLastRow; ++row) {
    std::string chars;
    for (int i = 0; i < kBytesPerLine; ++i)
      chars += ShownPageChar(DigitPairValue(s, row, kFirstHexCol + kCellsPerByte * i));
    s.PlaceCursor(row, kFirstCharCol);
    s.PrintText(chars);
  }
}

bool IsHexDigitKey(char key) {
  return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'F');
}

void HexFieldKey(Editor& ed, EditState& st) {
  TextScreen& s = ed.screen;
  char key = st.EditKey[0];
  if (key == kTab) {
    st.AsciiField = kAsciiField;
    st.HexColumn = 3 + kCellsPerByte * ((st.HexColumn - 2) / kCellsPerByte);
  }
  s.PlaceCursor(st.CursorRow, st.HexColumn);
  if (key >= 'a' && key <= 'f') key = static_cast<char>(key - ('a' - 'A'));
  if (IsHexDigitKey(key)) {
    s.PrintText(std::string(1, key));
    st.EditKey = kAsRight;
    RebuildAsciiColumn(ed);
  }
  if (key == kBackspace) {
    st.MarkTruncation = 1;
    HexLeft(st, RowStart::kMoveRowNow);
  }
}

// Every code but the bell, Backspace, Tab, line feed, Enter and Escape.
bool IsTypeableChar(uint8_t code) {
  return !((code >= 7 && code <= 10) || code == 13 || code == 27);
}

void AsciiFieldKey(Editor& ed, EditState& st) {
  TextScreen& s = ed.screen;
  const auto key = static_cast<uint8_t>(st.EditKey[0]);
  if (key == kTab) {
    st.AsciiField = kHexField;
    st.HexColumn = kCellsPerByte * (st.HexColumn / kCellsPerByte);
  }
  if (key == kBackspace) {
    st.MarkTruncation = 1;
    AsciiLeft(st, RowStart::kMoveRowNow);
  }
  const int char_col = kFirstCharCol + (st.HexColumn - kFirstHexCol) / kCellsPerByte;
  s.PlaceCursor(st.CursorRow, char_col);
  if (!IsTypeableChar(key)) return;
  s.PrintText(std::string(1, static_cast<char>(key)));
  st.EditKey = kAsRight;
  s.PlaceCursor(st.CursorRow, st.HexColumn);
  s.PrintText(HexByte(s.ReadCellChar(st.CursorRow, char_col)));
}

// Shades the page from the cursor to its end as cut off: "0" in every digit
// cell, a blank in every ASCII cell, in dark grey.
void MarkTruncation(Editor& ed, const EditState& st) {
  TextScreen& s = ed.screen;
  ed.mark.TruncateOffset = CursorOffset(st);
  s.SetColours(kDarkGrey);
  for (int row = st.CursorRow, col = st.HexColumn; row <= kPageLastRow;) {
    if (!IsBlankColumn(col)) {
      s.PlaceCursor(row, col);
      s.PrintText("0");
    }
    if (++col > kLastHexCol) {
      col = kFirstHexCol;
      ++row;
    }
  }
  for (int row = st.CursorRow, col = st.AsciiColumn; row <= kPageLastRow;) {
    s.PlaceCursor(row, col);
    s.PrintText(" ");
    if (++col > kLastCharCol) {
      col = kFirstCharCol;
      ++row;
    }
  }
  s.SetColours(kEditForeColour);
}

bool EndsEditMode(const std::string& key) {
  return key == keys::Escape || key == keys::Enter;
}

void EditPass(Editor& ed, EditState& st) {
  ed.edit.EditExtent = std::max(ed.edit.EditExtent, CursorOffset(st));
  DrawCursor(ed, st);
  ed.edit.EditCursor = CursorOffset(st);
  st.EditKey = ed.screen.WaitKey();
  RemoveCursor(ed, st);
  if (st.EditKey.size() == 1) {
    if (st.AsciiField == kHexField) {
      HexFieldKey(ed, st);
    } else {
      AsciiFieldKey(ed, st);
    }
  }
  // A cell holds one byte: a character the code page lacks cannot go in one.
  if (st.EditKey == keys::CharWithoutGlyph && st.AsciiField != kHexField) ed.screen.Beep();
  if (st.EditKey.size() == 2) HandleMovementKey(st);
  if (st.MarkTruncation == 1) MarkTruncation(ed, st);
}

// Both digit cells of the page's last byte have this attribute.
bool LastByteHas(const Editor& ed, int attr) {
  const TextScreen& s = ed.screen;
  return s.ReadCellAttr(kPageLastRow, kLastByteHighCol) == attr &&
         s.ReadCellAttr(kPageLastRow, kLastByteHighCol + 1) == attr;
}

void ReadPageBack(Editor& ed) {
  ed.view.ReloadSkip = 1;
  int k = 0;
  for (int row = kPageFirstRow; row <= kPageLastRow; ++row)
    for (int col = kFirstHexCol; col <= kLastByteHighCol; col += kCellsPerByte)
      ed.view.PageBuffer[k++] = static_cast<char>(DigitPairValue(ed.screen, row, col));
}

}  // namespace

void EditPage(Editor& ed) {
  EditState st;
  ed.edit.EditExtent = 0;
  ed.mark.TruncateOffset = kNoTruncation;
  ed.mark.TruncatePagePosition = ed.view.PagePosition;
  ed.mark.TruncateFileName = ed.FileName;
  ed.edit.EditSessionFlag = 1;
  const bool last_byte_beyond_end = LastByteHas(ed, kAttrBeyondEnd);
  do {
    EditPass(ed, st);
  } while (!EndsEditMode(st.EditKey));
  ed.edit.EditCursor = kNoEditCursor;
  if (st.EditKey == keys::Enter) ReadPageBack(ed);
  ed.edit.LastByteReached = last_byte_beyond_end && LastByteHas(ed, kAttrInFile) ? 1 : 0;
}

}  // namespace he
