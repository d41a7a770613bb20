// The line editor with typed UTF-8, the counters that tell a caller the frame
// may need drawing again, and the code page 437 view of outside texts.
#include "screen/text_screen.h"

#include <gtest/gtest.h>

#include "screen/cp437.h"
#include "screen/keys.h"
#include "support/scripted_console.h"
#include "support/test_helpers.h"

namespace he {
namespace {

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
TEST(InputLineTest, KeepsTypedUtf8AndShowsOneGlyphPerCharacter) {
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

TEST(InputLineTest, CountsLinesAndScrolls) {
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
