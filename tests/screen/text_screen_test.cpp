// The printing rules, read back from the grid; the line editor, also with
// typed UTF-8; the counters that tell a caller the frame may need drawing
// again; the code page 437 view of outside texts.
#include "screen/text_screen.h"

#include <gtest/gtest.h>

#include "screen/cp437.h"
#include "screen/keys.h"
#include "support/scripted_console.h"
#include "support/test_helpers.h"

namespace he {
namespace {

class TextScreenTest : public ::testing::Test {
 protected:
  TextScreenTest() {
    screen.SetScreenSize(kScreenCols, kScreenRows);
    screen.SetColours(kLightGrey, kBlue);
    screen.ClearScreen();
  }
  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= kScreenCols; ++c) s += static_cast<char>(screen.ReadCellChar(row, c));
    return s;
  }
  test::ScriptedConsole console;
  TextScreen screen{console};
};

TEST_F(TextScreenTest, ClearedCellsAreBlanksInTheCurrentColours) {
  EXPECT_EQ(screen.ReadCellChar(10, 10), ' ');
  EXPECT_EQ(screen.ReadCellAttr(10, 10), 23);
  screen.SetColours(kDarkGrey);  // foreground only keeps the background
  screen.PrintText("x");
  EXPECT_EQ(screen.ReadCellAttr(1, 1), 24);
  EXPECT_EQ(screen.ReadCellChar(0, 1), 0);
  EXPECT_EQ(screen.ReadCellAttr(44, 1), 0);
}

TEST_F(TextScreenTest, EightyCharactersOnTheBottomRowLeaveALineBreakPending) {
  screen.PlaceCursor(1, 1);
  screen.PrintText("top");
  screen.PlaceCursor(43, 1);
  screen.PrintText(std::string(80, 'x'));
  EXPECT_EQ(screen.CursorRow(), 43);
  EXPECT_EQ(screen.CursorCol(), 80);
  EXPECT_EQ(Row(1).substr(0, 3), "top");  // not scrolled
  screen.PlaceCursor(5, 5);               // cancels the pending break
  screen.PrintText("ok");
  EXPECT_EQ(Row(5).substr(4, 2), "ok");
  EXPECT_EQ(Row(1).substr(0, 3), "top");
  // A beep after the bottom-right cell moves nothing: the break still waits.
  screen.PlaceCursor(43, 80);
  screen.PrintText("y\x07");
  EXPECT_EQ(screen.CursorRow(), 43);
  EXPECT_EQ(screen.CursorCol(), 80);
  EXPECT_EQ(Row(1).substr(0, 3), "top");
  EXPECT_EQ(console.beeps, 1);
}

TEST_F(TextScreenTest, PendingBreakIsCarriedOutByTheNextPrint) {
  screen.PlaceCursor(1, 1);
  screen.PrintText("top");
  screen.PlaceCursor(43, 1);
  screen.PrintText(std::string(80, 'x'));
  screen.PrintText("");  // an empty text leaves it pending
  EXPECT_EQ(Row(1).substr(0, 3), "top");
  screen.PrintText("y");
  EXPECT_EQ(Row(42), std::string(80, 'x'));
  EXPECT_EQ(Row(43)[0], 'y');
  EXPECT_EQ(screen.ReadCellAttr(43, 2), 23);  // freed row in the current colours
}

TEST_F(TextScreenTest, WrappingAndLineBreaks) {
  struct Case {
    int row;
    bool line_break;
    int end_row;
    int end_col;
  } cases[] = {
      {36, false, 37, 1},  // 80 blanks on row 36, the next text starts on row 37
      {1, true, 3, 1},     // 80 characters with a line break
      {42, false, 43, 1},
  };
  for (const auto& c : cases) {
    screen.PlaceCursor(c.row, 1);
    screen.PrintText(std::string(80, ' '), c.line_break);
    EXPECT_EQ(screen.CursorRow(), c.end_row) << c.row;
    EXPECT_EQ(screen.CursorCol(), c.end_col) << c.row;
  }
}

// A print fills a row up to its last column before it wraps, whether it
// ends there, just before or runs on; the next print goes on where it ended.
TEST_F(TextScreenTest, PrintsUpToTheLastColumnBeforeWrapping) {
  struct Case {
    int start_col;
    std::string text;
    int end_row;
    int end_col;
  } cases[] = {
      {78, "ab", 5, 80},
      {79, "ab", 6, 1},
      {77, "abcde", 6, 2},
      {1, std::string(79, 'a'), 5, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from column " + std::to_string(c.start_col) + ": " + c.text);
    screen.ClearScreen();
    screen.PlaceCursor(5, c.start_col);
    screen.PrintText(c.text);
    EXPECT_EQ(screen.CursorRow(), c.end_row);
    EXPECT_EQ(screen.CursorCol(), c.end_col);
    screen.PrintText("Z");
    EXPECT_EQ(screen.ReadCellChar(c.end_row, c.end_col), 'Z');
    const std::string row5 = Row(5);
    EXPECT_EQ(row5.substr(static_cast<size_t>(c.start_col - 1),
                          std::min(c.text.size(), static_cast<size_t>(81 - c.start_col))),
              c.text.substr(0, std::min(c.text.size(), static_cast<size_t>(81 - c.start_col))));
  }
}

TEST_F(TextScreenTest, LineBreakOnTheBottomRowScrolls) {
  screen.PlaceCursor(1, 1);
  screen.PrintText("first");
  screen.PlaceCursor(2, 1);
  screen.PrintText("second");
  screen.SetColours(kWhite, kRed);
  screen.PlaceCursor(43, 1);
  screen.NewLine();
  EXPECT_EQ(Row(1).substr(0, 6), "second");
  EXPECT_EQ(screen.ReadCellAttr(43, 1), Attr(kWhite, kRed));
  EXPECT_EQ(screen.CursorRow(), 43);
  // 80 characters with a line break on row 43 scroll by two rows.
  screen.PlaceCursor(1, 1);
  screen.PrintText("mark");
  screen.PlaceCursor(43, 1);
  screen.PrintText(std::string(80, 'z'), true);
  EXPECT_EQ(Row(41), std::string(80, 'z'));
  EXPECT_EQ(Row(42), std::string(80, ' '));
}

TEST_F(TextScreenTest, ControlBytes) {
  screen.PlaceCursor(5, 10);
  screen.PrintText(
      "ab\x07"
      "c");  // 7 beeps and writes nothing
  EXPECT_EQ(Row(5).substr(9, 4), "abc ");
  EXPECT_EQ(console.beeps, 1);
  screen.PlaceCursor(6, 1);
  screen.PrintText(
      "\x08"
      "a\x08"
      "b");  // 8 moves left without erasing; not past column 1
  EXPECT_EQ(Row(6).substr(0, 2), "b ");
  screen.PlaceCursor(7, 5);
  screen.PrintText("x\rY");  // 13 returns to column 1 of the same row
  EXPECT_EQ(Row(7).substr(0, 5), "Y   x");
  screen.PlaceCursor(8, 5);
  screen.PrintText("x\nY");  // 10 goes to column 1 of the next row
  EXPECT_EQ(Row(9)[0], 'Y');
  screen.PlaceCursor(10, 1);
  screen.PrintText(std::string("\0\x01\xff", 3));
  EXPECT_EQ(screen.ReadCellChar(10, 1), 0);
  EXPECT_EQ(screen.ReadCellChar(10, 2), 1);
  EXPECT_EQ(screen.ReadCellChar(10, 3), 255);
}

// Texts from outside are shown, never obeyed: every byte takes its own cell,
// and the cursor only moves on by one, wrapping and settling as any print.
TEST_F(TextScreenTest, PrintCellsShowsEveryByteInACellOfItsOwn) {
  const std::string every_control = [] {
    std::string bytes;
    for (int b = 0; b < 32; ++b) bytes += static_cast<char>(b);
    return bytes + "\x7f";
  }();
  screen.PlaceCursor(5, 10);
  screen.PrintCells(every_control);
  for (size_t i = 0; i < every_control.size(); ++i)
    EXPECT_EQ(screen.ReadCellChar(5, 10 + static_cast<int>(i)),
              static_cast<uint8_t>(every_control[i]))
        << i;
  EXPECT_EQ(screen.CursorRow(), 5);
  EXPECT_EQ(screen.CursorCol(), 10 + static_cast<int>(every_control.size()));
  EXPECT_EQ(console.beeps, 0);

  // 70 line feeds on the bottom row: no scrolling, one row and a bit filled.
  screen.PlaceCursor(42, 1);
  screen.PrintCells(std::string(70, '\n') + std::string(10, '\r'));
  EXPECT_EQ(Row(5).substr(9, 3), std::string("\0\x01\x02", 3));
  EXPECT_EQ(Row(42), std::string(70, '\n') + std::string(10, '\r'));
  EXPECT_EQ(screen.ScrollCount(), 0u);
  EXPECT_EQ(screen.CursorRow(), 43);
  EXPECT_EQ(screen.CursorCol(), 1);

  // The bottom-right cell leaves a line break pending, as PrintText does.
  screen.PlaceCursor(43, 75);
  screen.PrintCells("\n\n\a\x1b[H");
  EXPECT_EQ(Row(43).substr(74), "\n\n\a\x1b[H");
  EXPECT_EQ(screen.ScrollCount(), 0u);
  EXPECT_EQ(screen.CursorRow(), 43);
  EXPECT_EQ(screen.CursorCol(), 80);
  EXPECT_EQ(console.beeps, 0);
}

TEST_F(TextScreenTest, TabStops) {
  struct Case {
    int start_col;
    int end_row;
    int end_col;
  } cases[] = {{1, 11, 9}, {8, 11, 9}, {9, 11, 17}, {72, 11, 73}, {73, 12, 1}, {79, 12, 1}};
  for (const auto& c : cases) {
    screen.PlaceCursor(11, 1);
    screen.PrintText(std::string(kScreenCols, 'x'));
    screen.PlaceCursor(11, c.start_col);
    screen.PrintText("\t");
    EXPECT_EQ(screen.CursorRow(), c.end_row) << c.start_col;
    EXPECT_EQ(screen.CursorCol(), c.end_col) << c.start_col;
    // The tab blanks every cell it passes, the row's last one too.
    const int blank_to = c.end_row == 11 ? c.end_col - 1 : kScreenCols;
    EXPECT_EQ(Row(11).substr(static_cast<size_t>(c.start_col - 1),
                             static_cast<size_t>(blank_to - c.start_col + 1)),
              std::string(static_cast<size_t>(blank_to - c.start_col + 1), ' '))
        << c.start_col;
  }
}

TEST_F(TextScreenTest, PlaceCursorOutOfRangeKeepsThePositionButSetsVisibility) {
  screen.PlaceCursor(7, 9, 0);
  screen.PlaceCursor(44, 1, 1);
  EXPECT_EQ(screen.CursorRow(), 7);
  EXPECT_EQ(screen.CursorCol(), 9);
  EXPECT_TRUE(screen.CursorVisible());
  screen.PlaceCursor(0, 20);  // row 0 keeps the row
  EXPECT_EQ(screen.CursorRow(), 7);
  EXPECT_EQ(screen.CursorCol(), 20);
  screen.PlaceCursor(3, 81, 0);
  EXPECT_EQ(screen.CursorRow(), 7);
  EXPECT_FALSE(screen.CursorVisible());
}

TEST_F(TextScreenTest, KeyQueueHolds511AndDropsTheOldest) {
  for (int i = 0; i < 600; ++i) console.TypeAhead(std::string(1, static_cast<char>('0' + i % 10)));
  // The console hands over all 600 at once; the queue keeps the newest 511.
  std::string first = screen.ReadKey();
  EXPECT_EQ(first, std::string(1, static_cast<char>('0' + 89 % 10)));
  int rest = 0;
  while (!screen.ReadKey().empty()) ++rest;
  EXPECT_EQ(rest, 510);
}

TEST_F(TextScreenTest, KeysWaitingAtTheConsoleJoinTheQueueBeforeOneIsTaken) {
  auto key = [](int i) { return std::string(1, static_cast<char>(i & 0xFF)); };
  for (int i = 0; i < 511; ++i) console.TypeAhead(key(i));
  EXPECT_EQ(screen.ReadKey(), key(0));  // 510 left in the queue
  for (int i = 511; i < 516; ++i) console.TypeAhead(key(i));
  // The five new keys push out the four oldest before the next key is taken.
  EXPECT_EQ(screen.ReadKey(), key(5));
}

TEST_F(TextScreenTest, ShiftTravelsWithItsKey) {
  console.Type("J", true);
  console.Type("J", false);
  const KeyEvent shifted = screen.WaitKeyEvent();
  EXPECT_EQ(shifted.text, "J");
  EXPECT_TRUE(shifted.shift);
  const KeyEvent plain = screen.WaitKeyEvent();
  EXPECT_EQ(plain.text, "J");
  EXPECT_FALSE(plain.shift);
  EXPECT_THROW(screen.WaitKey(), InputClosed);
}

TEST_F(TextScreenTest, WaitKeyBringsTheDisplayUpToDateFirst) {
  console.Type("x");
  const int before = console.presents;
  screen.WaitKey();
  EXPECT_GT(console.presents, before);
}

// --- the line editor ---

class InputLineTest : public TextScreenTest {
 protected:
  std::string Input(std::initializer_list<std::string> keys, int row = 20, int col = 10) {
    for (const auto& k : keys) console.Type(k);
    screen.PlaceCursor(row, col);
    return screen.InputLine("P: ");
  }
};

TEST_F(InputLineTest, EditingKeys) {
  using namespace keys;
  struct Case {
    std::vector<std::string> keys;
    std::string result;
  } cases[] = {
      {{Enter}, ""},
      {{"a", "b", "c", Enter}, "abc"},
      {{"a", "b", Backspace, "c", Enter}, "ac"},
      {{Backspace, "x", Enter}, "x"},  // Backspace at the start does nothing
      {{"a", "b", Left, Left, "x", Enter}, "xab"},
      {{"a", "b", Home, Delete, Enter}, "b"},
      {{"a", "b", Home, End, "c", Enter}, "abc"},
      {{"a", "b", "c", Escape, "d", Enter}, "d"},  // Escape erases, the input goes on
      {{"a", Tab, "b", Enter}, "a       b"},
      {{"a", "b", "c", Left, Tab, Enter}, "ab      c"},
      {{"a", Left, Left, Right, Right, "b", "\n"}, "ab"},
      {{"a", F1, "\x01", "b", Enter}, "ab"},  // other keys are ignored
      {{"\xe9", Enter}, "\xe9"},
  };
  for (const auto& c : cases) {
    for (const auto& k : c.keys) console.Type(k);
    screen.PlaceCursor(20, 10);
    EXPECT_EQ(screen.InputLine("P: "), c.result);
  }
}

TEST_F(InputLineTest, DeleteAtTheEndBeeps) {
  EXPECT_EQ(Input({"a", keys::Delete, keys::Enter}), "a");
  EXPECT_EQ(console.beeps, 1);
}

TEST_F(InputLineTest, PromptAndTextStayAndTheCursorEndsOnTheNextRow) {
  screen.PlaceCursor(0, 0, 0);
  EXPECT_EQ(Input({"a", "b", "c", "d", keys::Backspace, keys::Left, keys::Left, keys::Delete,
                   keys::Enter}),
            "ac");
  EXPECT_EQ(Row(20).substr(9, 8), "P: ac   ");
  EXPECT_EQ(screen.CursorRow(), 21);
  EXPECT_EQ(screen.CursorCol(), 1);
  EXPECT_FALSE(screen.CursorVisible());  // visibility restored
}

TEST_F(InputLineTest, UpAndDownMoveByAScreenRow) {
  std::vector<std::string> typed(100, "x");
  for (auto& k : typed) console.Type(k);
  console.Type({keys::Up, "U", keys::Down, "D", keys::Enter});
  screen.PlaceCursor(20, 1);
  const std::string got = screen.InputLine("");
  EXPECT_EQ(got.size(), 102u);
  EXPECT_EQ(got[20], 'U');   // 100 - 80
  EXPECT_EQ(got[101], 'D');  // Down needs 80 characters after the point: moved to the end
}

// A row's edge is a place like any other: from the 81st character Up goes to
// the first.
TEST_F(InputLineTest, UpFromTheSecondRowsFirstCharacterGoesToTheFirst) {
  std::vector<std::string> typed(80, "x");
  for (auto& k : typed) console.Type(k);
  console.Type({keys::Up, "U", keys::Enter});
  screen.PlaceCursor(20, 1);
  const std::string got = screen.InputLine("");
  EXPECT_EQ(got, "U" + std::string(80, 'x'));
}

// An answer that fills the bottom row leaves its line break pending, as any
// print does: the next character goes on a new row, none overwrites the last.
TEST_F(InputLineTest, AnAnswerThatFillsTheBottomRowGoesOnOnANewRow) {
  std::vector<std::string> typed(80, "a");
  for (auto& k : typed) console.Type(k);
  console.Type({"b", keys::Enter});
  screen.PlaceCursor(43, 1);
  const std::string got = screen.InputLine("");
  EXPECT_EQ(got, std::string(80, 'a') + "b");
  EXPECT_EQ(Row(41), std::string(80, 'a'));  // scrolled twice: typing b, then the line break
  EXPECT_EQ(Row(42).substr(0, 2), "b ");
}

TEST_F(InputLineTest, TextRunningPastTheBottomScrollsAndKeepsThePoint) {
  std::vector<std::string> typed(85, "y");
  for (auto& k : typed) console.Type(k);
  console.Type({keys::Home, "S", keys::Enter});
  screen.PlaceCursor(43, 1);
  const std::string got = screen.InputLine("");
  EXPECT_EQ(got, "S" + std::string(85, 'y'));
  EXPECT_EQ(Row(41).substr(0, 3), "Syy");  // scrolled twice: typing, then the final line break
}

// --- typed UTF-8, counters, code page 437 texts ---

using test::ScriptedConsole;
using test::Show;

const std::string kEAcute = "\xc3\xa9";    // é, code page 437 byte 0x82
const std::string kEuro = "\xe2\x82\xac";  // €, no code page 437 byte
const std::string kLStroke = "\xc5\x82";   // ł, none either
const std::string kGrinning = "\xf0\x9f\x98\x80";

struct Screen {
  ScriptedConsole console;
  TextScreen screen{console};

  Screen() { screen.PlaceCursor(40, 26); }
  std::string Cells(int row, int col, int length) const {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(screen.ReadCellChar(row, col + i));
    return text;
  }
};

// What the user typed leaves the line as its bytes, while each character takes
// one cell; the editing keys act on whole characters.
TEST(Utf8InputLineTest, KeepsTypedUtf8AndShowsOneGlyphPerCharacter) {
  struct Case {
    const char* what;
    std::string terminal_bytes;  // as the terminal sends the keys
    std::string answer;
    std::string cells;  // the echo after the prompt "? "
  };
  const std::string L = "\x1b[D", BS = "\x7f", Del = "\x1b[3~", Home = "\x1b[H";
  const Case cases[] = {
      {"a name with e acute", "caf" + kEAcute + "2.bin\r", "caf" + kEAcute + "2.bin",
       "caf\x82"
       "2.bin"},
      {"characters without a byte stay", "a" + kEuro + kLStroke + "b\r",
       "a" + kEuro + kLStroke + "b", "a??b"},
      {"four-byte character", "x" + kGrinning + "y\r", "x" + kGrinning + "y", "x?y"},
      {"Backspace erases a whole character", "ab" + kEuro + BS + "c\r", "abc", "abc"},
      {"Left steps over a whole character", "a" + kEAcute + L + L + "X\r", "Xa" + kEAcute,
       "Xa\x82"},
      {"Delete takes a whole character", "a" + kEuro + "b" + L + L + Del + "\r", "ab", "ab"},
      {"Home then typing", kEAcute + "z" + Home + kEuro + "\r", kEuro + kEAcute + "z", "?\x82z"},
  };
  for (const Case& c : cases) {
    Screen s;
    s.console.TypeTerminalBytes(c.terminal_bytes);
    const std::string answer = s.screen.InputLine("? ");
    EXPECT_EQ(Show(answer), Show(c.answer)) << c.what;
    EXPECT_EQ(Show(s.Cells(40, 28, static_cast<int>(c.cells.size()) + 2)), Show(c.cells + "  "))
        << c.what;
  }
}

// Outside a UTF-8 locale (the C locale) the answer is every byte as typed:
// each byte 32..255 but DEL (the terminal's Backspace) is a character of its
// own, in one cell that shows that byte, erased and moved over whole.
TEST(EightBitInputLineTest, KeepsEveryTypedByteInTheCLocale) {
  std::string every_byte;
  for (int b = 32; b <= 255; ++b)
    if (b != 127) every_byte += static_cast<char>(b);
  struct Case {
    const char* what;
    std::string terminal_bytes;
    std::string answer;
  };
  const std::string L = "\x1b[D", BS = "\x7f";
  const Case cases[] = {
      {"a name with e acute as one Latin-1 byte", "caf\xe9.bin\r", "caf\xe9.bin"},
      {"e acute as UTF-8, two bytes", "caf\xc3\xa9.bin\r", "caf\xc3\xa9.bin"},
      {"a C1 byte and no-break space", "\x9b\xa0\x80\r", "\x9b\xa0\x80"},
      {"every byte 32..255", every_byte + "\r", every_byte},
      {"Backspace erases one high byte", "\xe9\xc3" + BS + "x\r", "\xe9x"},
      {"Left steps over one high byte", "\xff\xfe" + L + "x\r", "\xffx\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen s;
    s.console.TypeTerminalBytes(c.terminal_bytes, false);
    const std::string answer = s.screen.InputLine("? ");
    EXPECT_EQ(Show(answer), Show(c.answer));
    // Each byte in a cell of its own (a long answer scrolls on from row 40).
    const int cells = static_cast<int>(c.answer.size());
    const int first_row = 40 - static_cast<int>(s.screen.ScrollCount());
    std::string echo;
    for (int at = 0; at < cells; ++at)
      echo += static_cast<char>(
          s.screen.ReadCellChar(first_row + (27 + at) / kScreenCols, 1 + (27 + at) % kScreenCols));
    EXPECT_EQ(Show(echo), Show(c.answer));
  }
}

TEST(LineCountersTest, CountsLinesAndScrolls) {
  Screen s;
  s.console.Type({"a", keys::Enter});
  const uint64_t scrolls = s.screen.ScrollCount();
  s.screen.InputLine("? ");
  EXPECT_EQ(s.screen.LineInputCount(), 1u);
  EXPECT_EQ(s.screen.ScrollCount(), scrolls);  // a short answer on row 40 scrolls nothing

  for (int i = 0; i < 400; ++i) s.console.Type("x");
  s.console.Type(keys::Enter);
  s.screen.PlaceCursor(40, 26);
  s.screen.InputLine("? ");
  EXPECT_EQ(s.screen.LineInputCount(), 2u);
  EXPECT_GT(s.screen.ScrollCount(), scrolls);
}

TEST(Cp437TextTest, ShowsUtf8ThroughGlyphsAndOtherBytesAsTheyAre) {
  struct Case {
    std::string text, cells;
  };
  const Case cases[] = {
      {"plain.bin", "plain.bin"},
      {"caf" + kEAcute, "caf\x82"},
      {"\xe2\x94\x82", "\xb3"},  // box line
      {"a" + kEuro + "b", "a?b"},
      {"caf\x82", "caf\x82"},            // not UTF-8: byte for byte
      {"\xc0\xaf", "\xc0\xaf"},          // overlong form: not UTF-8
      {"\xed\xa0\x80", "\xed\xa0\x80"},  // surrogate: not UTF-8
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Show(CellTextOfUtf8(c.text)), Show(c.cells)) << Show(c.text);
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'})
    EXPECT_EQ(Utf8CharLength(Utf8Of(cp)), Utf8Of(cp).size());
}

}  // namespace
}  // namespace he
