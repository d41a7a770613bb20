// Edit mode on the real grid: the cursor made of colours, the two fields,
// typing, the ring of cells, the truncation mark and what Enter reads back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "editor/commands.h"
#include "screen/keys.h"
#include "support/key_letters.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

constexpr int kCursorAttr = Attr(kBlack, kLightGreen);  // the active field's cell
constexpr int kPartnerAttr = Attr(kLightGrey, kGreen);  // the other field's cells

struct CellPos {
  int row;
  int col;
  bool operator==(const CellPos&) const = default;
};

std::vector<CellPos> Only(int row, int col) {
  return {CellPos{row, col}};
}

std::ostream& operator<<(std::ostream& os, const CellPos& p) {
  return os << "(" << p.row << ", " << p.col << ")";
}

class EditPageTest : public ::testing::Test {
 protected:
  // The page at `page` of a file holding `bytes`, drawn as the main loop
  // draws it before e is pressed.
  void ShowPage(const std::string& bytes, uint64_t page = 0) {
    s.ShowPage("f.bin", bytes, page);
    before = s.ed.view.PageBuffer;
  }

  // Edit mode on the keys, which end with Enter or Escape.
  void Edit(const KeyList& keys) {
    for (const auto& k : keys) s.console.Type(k);
    EditPage(s.ed);
  }

  // Edit mode until the keys run out: the screen stays as the user sees it
  // while editing, cursor included.
  void EditWithoutLeaving(const KeyList& keys) {
    for (const auto& k : keys) s.console.Type(k);
    EXPECT_THROW(EditPage(s.ed), InputClosed);
  }

  // Every page cell in the active field's cursor colours.
  std::vector<CellPos> CursorCells() const {
    std::vector<CellPos> found;
    for (int row = kPageFirstRow; row <= kPageLastRow; ++row)
      for (int col = 1; col <= kScreenCols; ++col)
        if (s.AttrAt(row, col) == kCursorAttr) found.push_back({row, col});
    return found;
  }

  Session s;
  std::string before;
};

TEST_F(EditPageTest, EntryPutsTheCursorOnTheFirstDigitAndResetsTheValues) {
  ShowPage(PatternBytes(1000));
  s.ed.mark.TruncateOffset = 7;
  s.ed.edit.EditExtent = 9;
  EditWithoutLeaving({});
  EXPECT_EQ(CursorCells(), Only(4, 15));
  EXPECT_EQ(s.AttrAt(4, 64), kPartnerAttr);
  EXPECT_EQ(s.AttrAt(4, 16), kAttrInFile);
  EXPECT_EQ(s.ed.edit.EditSessionFlag, 1);
  EXPECT_EQ(s.ed.edit.EditExtent, 0);
  EXPECT_EQ(s.ed.mark.TruncateOffset, kNoTruncation);
  EXPECT_FALSE(s.screen.CursorVisible());
}

struct MoveCase {
  const char* name;
  KeyList keys;
  CellPos cursor;  // the cell in black on light green afterwards
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.name;
}

class EditCursorMoves : public EditPageTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(EditCursorMoves, EndsOnTheExpectedCell) {
  ShowPage(PatternBytes(1000));
  EditWithoutLeaving(GetParam().keys);
  EXPECT_EQ(CursorCells(), std::vector<CellPos>{GetParam().cursor});
}

INSTANTIATE_TEST_SUITE_P(
    Moves, EditCursorMoves,
    ::testing::Values(
        MoveCase{"RightToTheLowDigit", {R}, {4, 16}},
        MoveCase{"RightSkipsTheBlank", {R, R}, {4, 18}},
        MoveCase{"RightFromTheRowEndGoesToTheNextRow", Repeat(R, 32), {5, 15}},
        MoveCase{"LeftFromTheFirstCellWrapsToTheLast", {L}, {35, 61}},
        MoveCase{"RightFromTheLastCellWrapsToTheFirst", {L, R}, {4, 15}},
        MoveCase{"LeftFromARowStartGoesToThePreviousRowEnd", {D, L}, {4, 61}},
        MoveCase{"UpWraps", {U}, {35, 15}}, MoveCase{"Down", {D}, {5, 15}},
        MoveCase{"TwoDigitsOnByte15GoToTheNextRow", Repeat(R, 30) + KeyList{"1", "2"}, {5, 15}},
        MoveCase{"TwoDigitsOnTheLastByteComeBackToRow4",
                 KeyList{U} + Repeat(R, 30) + KeyList{"1", "2"},
                 {4, 15}},
        MoveCase{"KeysThatAreNoDigitsDoNotMove", {"g", "G", "x", " ", "\x07"}, {4, 15}},
        MoveCase{"TabToAscii", {T}, {4, 64}},
        MoveCase{"TabFromTheLowDigitTakesItsByte", {R, R, R, T}, {4, 65}},
        MoveCase{"TabBackLandsOnTheHighDigit", {R, R, R, T, T}, {4, 18}},
        MoveCase{"AsciiRight", {T, R}, {4, 65}},
        MoveCase{"AsciiLeftWrapsToTheLastByte", {T, L}, {35, 79}},
        MoveCase{"AsciiRightFromTheLastByteWrapsToTheFirst", {T, L, R}, {4, 64}},
        MoveCase{"AsciiRowEnd", KeyList{T} + Repeat(R, 16), {5, 64}},
        MoveCase{"AsciiUpWraps", {T, U}, {35, 64}}),
    test::ByCaseName());

TEST_F(EditPageTest, InTheAsciiFieldBothDigitsShowAsThePartner) {
  ShowPage(PatternBytes(1000));
  EditWithoutLeaving({T, L});
  EXPECT_EQ(s.AttrAt(35, 60), kPartnerAttr);
  EXPECT_EQ(s.AttrAt(35, 61), kPartnerAttr);
  EXPECT_EQ(s.AttrAt(35, 62), kAttrInFile);  // the blank after the byte
}

struct TypingCase {
  const char* name;
  KeyList keys;  // from offset 0, ending with Enter
  std::string first_bytes;
};

void PrintTo(const TypingCase& c, std::ostream* os) {
  *os << c.name;
}

class EditTyping : public EditPageTest, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(EditTyping, EnterStoresWhatTheDigitCellsShow) {
  ShowPage(std::string(1000, '\x11'));
  Edit(GetParam().keys);
  const std::string& want = GetParam().first_bytes;
  EXPECT_EQ(s.ed.view.PageBuffer.substr(0, want.size()), want);
  EXPECT_EQ(s.ed.view.PageBuffer.substr(want.size()), before.substr(want.size()));
  EXPECT_EQ(s.ed.view.ReloadSkip, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, EditTyping,
    ::testing::Values(
        TypingCase{"LowerCaseDigitsBecomeUpperCase", {"a", "b", "\r"}, "\xAB"},
        TypingCase{"OtherLettersChangeNothing", {"g", "G", "z", "1", "2", "\r"}, "\x12"},
        TypingCase{"HalfAByte", {"F", "0", "9", "\r"}, "\xF0\x91"},
        TypingCase{"AsciiField", {T, "A", "~", "\r"}, "A~"},
        TypingCase{"AsciiControlCodes", {T, "\x01", "\x1a", "\xff", "\r"}, "\x01\x1a\xff"},
        TypingCase{"AsciiBellAndLineFeedDoNothing", {T, "\x07", "\n", "B", "\r"}, "B"},
        TypingCase{"BothFields", {"4", "1", T, "B", T, "4", "3", "\r"}, "AB\x43"}),
    test::ByCaseName());

TEST_F(EditPageTest, TypingInTheAsciiFieldShowsTheDigitsAndMovesOn) {
  ShowPage(PatternBytes(1000));
  EditWithoutLeaving({T, "A"});
  EXPECT_EQ(s.CharAt(4, 64), 'A');
  EXPECT_EQ(s.Text(4, 15, 2), "41");
  EXPECT_EQ(s.AttrAt(4, 15), kAttrInFile);
  EXPECT_EQ(s.AttrAt(4, 64), kAttrInFile);
  EXPECT_EQ(CursorCells(), Only(4, 65));
}

TEST_F(EditPageTest, EscapeKeepsThePageButLeavesTheValuesForTheWriteBack) {
  ShowPage(PatternBytes(1000));
  Edit({"1", "2", "3", "4", "5", L, L, L, L, keys::Escape});
  EXPECT_EQ(s.ed.view.PageBuffer, before);
  EXPECT_EQ(s.ed.edit.EditSessionFlag, 1);
  EXPECT_EQ(s.ed.edit.EditExtent, 2);
  EXPECT_EQ(s.ed.view.ReloadSkip, 0);
}

TEST_F(EditPageTest, WrappingFromTheLastByteKeepsTheExtent) {
  ShowPage(PatternBytes(1000));
  Edit({L, R, keys::Escape});
  EXPECT_EQ(s.ed.edit.EditExtent, 511);
}

TEST_F(EditPageTest, TypedDigitsRebuildTheWholeAsciiFieldInNormalColours) {
  ShowPage(PatternBytes(100));  // bytes 100 to 511 are shaded
  EditWithoutLeaving({"0", "9", "4", "1"});
  EXPECT_EQ(s.CharAt(4, 64), ' ');  // 0x09 shows as a blank
  EXPECT_EQ(s.CharAt(4, 65), 'A');
  for (int row = kPageFirstRow; row <= kPageLastRow; ++row)
    for (int col = kFirstCharCol; col <= kLastCharCol; ++col)
      if (!(row == 4 && col == 66)) {
        ASSERT_EQ(s.AttrAt(row, col), kAttrInFile) << row << "," << col;
      }
  EXPECT_EQ(s.AttrAt(35, 61), kAttrBeyondEnd);  // the digits keep their shade
}

// Every digit cell from (row, col) on, in reading order, shows a dark "0",
// and every ASCII cell from (row, char_col) on a dark blank.
void ExpectMarkedFrom(const Session& s, int row, int col, int char_col) {
  for (int r = row, c = col; r <= kPageLastRow;) {
    if (c % 3 != 2) {
      ASSERT_EQ(s.CharAt(r, c), '0') << r << "," << c;
      ASSERT_EQ(s.AttrAt(r, c), kAttrBeyondEnd) << r << "," << c;
    }
    if (++c > kLastHexCol) c = kFirstHexCol, ++r;
  }
  for (int r = row, c = char_col; r <= kPageLastRow;) {
    ASSERT_EQ(s.CharAt(r, c), ' ') << r << "," << c;
    ASSERT_EQ(s.AttrAt(r, c), kAttrBeyondEnd) << r << "," << c;
    if (++c > kLastCharCol) c = kFirstCharCol, ++r;
  }
}

TEST_F(EditPageTest, BackspaceFromTheHighDigitOfOffset1MovesToTheLowDigitOfOffset0) {
  ShowPage(std::string(1000, '\xAB'));
  EditWithoutLeaving({R, R, BS});
  EXPECT_EQ(CursorCells(), Only(4, 16));
  EXPECT_EQ(s.ed.mark.TruncateOffset, 0);
}

TEST_F(EditPageTest, BackspaceFromTheHighDigitOfOffset1MarksFromTheLowDigitOfOffset0) {
  ShowPage(std::string(1000, '\xAB'));
  Edit({R, R, BS, keys::Escape});
  EXPECT_EQ(s.ed.mark.TruncateOffset, 0);
  ExpectMarkedFrom(s, 4, 16, 64);
  EXPECT_EQ(s.CharAt(4, 15), 'A');
  EXPECT_EQ(s.AttrAt(4, 15), kAttrInFile);
}

TEST_F(EditPageTest, BackspaceOnTheFirstDigitMarksTheLastDigit) {
  ShowPage(std::string(1000, '\xAB'));
  EditWithoutLeaving({BS});
  EXPECT_EQ(CursorCells(), Only(35, 61));
  EXPECT_EQ(s.ed.mark.TruncateOffset, 511);
  EXPECT_EQ(s.CharAt(35, 60), 'A');
  EXPECT_EQ(s.CharAt(35, 61), '0');
}

struct MarkCase {
  const char* name;
  KeyList keys;
  int truncate_offset;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
  *os << c.name;
}

class EditTruncationMark : public EditPageTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(EditTruncationMark, LandsOnTheExpectedOffset) {
  ShowPage(PatternBytes(1000));
  Edit(GetParam().keys + KeyList{keys::Escape});
  EXPECT_EQ(s.ed.mark.TruncateOffset, GetParam().truncate_offset);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, EditTruncationMark,
    ::testing::Values(
        // In the hexadecimal field an arrow or a digit stops the marking.
        MarkCase{"HexArrowLeavesTheMark", Repeat(R, 20) + KeyList{BS, R}, 9},
        MarkCase{"HexDigitLeavesTheMark", Repeat(R, 20) + KeyList{BS, "7", R, R}, 9},
        MarkCase{"HexOtherKeysKeepMarking", Repeat(R, 20) + KeyList{BS, BS, BS}, 8},
        // In the ASCII field the mark follows the cursor, whatever the key.
        MarkCase{"AsciiTypingMovesTheMark", KeyList{T} + Repeat(R, 10) + KeyList{BS, "x"}, 10},
        MarkCase{"AsciiArrowsMoveTheMark", KeyList{T} + Repeat(R, 10) + KeyList{BS, R, R, D}, 27},
        MarkCase{"AsciiBackspaceOnTheFirstByte", {T, BS}, 511},
        MarkCase{"NoBackspaceNoMark", {R, "1", L}, kNoTruncation}),
    test::ByCaseName());

TEST_F(EditPageTest, AsciiTypingAfterBackspaceShadesFromTheNextByte) {
  ShowPage(PatternBytes(1000));
  Edit(KeyList{T} + Repeat(R, 10) + KeyList{BS, "x", keys::Escape});
  EXPECT_EQ(s.ed.mark.TruncateOffset, 10);
  EXPECT_EQ(s.Text(4, HexCol(9), 2), "78");
  EXPECT_EQ(s.AttrAt(4, HexCol(9)), kAttrInFile);
  EXPECT_EQ(s.CharAt(4, CharCol(9)), 'x');
  ExpectMarkedFrom(s, 4, HexCol(10), CharCol(10));
}

TEST_F(EditPageTest, EnterAfterAMarkStoresZerosForTheMarkedDigits) {
  ShowPage(PatternBytes(1000));
  Edit(Repeat(R, 20) + KeyList{BS, keys::Enter});  // the mark starts on the low digit of 9
  EXPECT_EQ(s.ed.view.PageBuffer.substr(0, 9), before.substr(0, 9));
  EXPECT_EQ(static_cast<uint8_t>(s.ed.view.PageBuffer[9]), static_cast<uint8_t>(before[9]) & 0xF0);
  EXPECT_EQ(s.ed.view.PageBuffer.substr(10), std::string(502, '\0'));
}

struct LastByteCase {
  const char* name;
  size_t file_size;
  KeyList keys;
  int last_byte_reached;
};

void PrintTo(const LastByteCase& c, std::ostream* os) {
  *os << c.name;
}

class EditLastByte : public EditPageTest, public ::testing::WithParamInterface<LastByteCase> {};

TEST_P(EditLastByte, IsReachedOnlyWhenBothDigitsOfAShadedLastByteWerePassed) {
  ShowPage(PatternBytes(GetParam().file_size));
  Edit(GetParam().keys);
  EXPECT_EQ(s.ed.edit.LastByteReached, GetParam().last_byte_reached);
}

INSTANTIATE_TEST_SUITE_P(
    LastByte, EditLastByte,
    ::testing::Values(LastByteCase{"BothDigitsThenEscape", 100, {L, L, Esc}, 1},
                      LastByteCase{"BothDigitsThenEnter", 100, {L, L, Ent}, 1},
                      LastByteCase{"OnlyTheLowDigit", 100, {L, Esc}, 0},
                      LastByteCase{"AsciiField", 100, {T, L, Esc}, 1},
                      LastByteCase{"NotVisited", 100, {R, Esc}, 0},
                      LastByteCase{"PageInsideTheFile", 1000, {L, L, Esc}, 0}),
    test::ByCaseName());

}  // namespace
}  // namespace he::test
