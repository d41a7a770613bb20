// The search request: the hexadecimal conversion, the hint and the prompts on
// row 39, the repeated entry, the "-" for a negative search and the limit of
// 128 pattern bytes.
#include <gtest/gtest.h>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "search/search_stages.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::Session;

TEST(HexEntryTest, TakesTwoDigitsOfEveryThreeCharacters) {
  struct Case {
    std::string entry, bytes;
  };
  const Case cases[] = {
      {"41 42 43", "ABC"},
      {"41x42-43", "ABC"},           // any character separates
      {"414243", "A\x24"},           // the third of each group is skipped
      {"4", "\x04"},                 // a single digit
      {"G1", std::string(1, '\0')},  // a pair that starts with no digit
      {"4G", "\x04"},                // the first digit alone
      {"ff FF", "\xFF\xFF"},
      {"00 20", std::string("\0 ", 2)},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(search::HexEntryBytes(c.entry), c.bytes) << c.entry;
}

void TypeLine(Session& s, const std::string& text) {
  for (char c : text) s.console.Type(std::string(1, c));
  s.console.Type(keys::Enter);
}

// The search's rows while the program waits for the key after a number of
// keys, and what it stored.
struct Seen {
  std::string row39;
  bool cursor_visible = false;
};

TEST(SearchRequestTest, ShowsTheHintWhereTheEntryIsTyped) {
  Session s;
  s.Fixture("f", "..abc..");
  Seen at_second_prompt;
  bool cursor_on_hit = true;
  s.console.on_wait = [&](int delivered) {
    if (delivered == 7) at_second_prompt = {s.Text(39, 26, 55), s.screen.CursorVisible()};
    if (delivered == 5) cursor_on_hit = s.screen.CursorVisible();
  };
  s.console.Type("A");
  TypeLine(s, "abc");
  s.console.Type("z");  // ends the first hit's display
  s.console.Type("A");  // the second request waits for its first key here
  s.console.Type(keys::Enter);
  s.Run("f");
  EXPECT_EQ(at_second_prompt.row39, "Zoek (A): abc" + Blanks(42));
  EXPECT_TRUE(at_second_prompt.cursor_visible);
  // The empty entry repeated the search and stands alone on row 39.
  EXPECT_EQ(s.ed.search.LastSearchText, "abc");
  EXPECT_EQ(s.ed.search.PatternLength, 3);
  EXPECT_EQ(s.Text(39, 26, 55), "Zoek (A): abc" + Blanks(42));
  EXPECT_EQ(s.Text(41, 26, 9), "2" + Blanks(8));
  EXPECT_FALSE(cursor_on_hit);
}

TEST(SearchRequestTest, HexEntryPromptAndItsRepetition) {
  Session s;
  s.Fixture("f", "..AB..AB");
  Seen at_hint;
  s.console.on_wait = [&](int delivered) {
    if (delivered == 10) at_hint = {s.Text(39, 26, 55), true};
  };
  s.console.Type("H");
  TypeLine(s, "41 42");
  s.console.Type(keys::F3);  // the second hit
  s.console.Type("z");
  s.console.Type("H");  // waits here: the hint shows the bytes as characters
  s.console.Type(keys::Enter);
  s.Run("f");
  EXPECT_EQ(at_hint.row39, "Zoek (H): AB" + Blanks(43));
  // The empty entry repeats the stored bytes as they are.
  EXPECT_EQ(s.ed.search.LastSearchText, "AB");
  EXPECT_EQ(s.ed.search.PatternLength, 2);
  EXPECT_EQ(s.Text(41, 26, 9), "2" + Blanks(8));
}

TEST(SearchRequestTest, DashMakesOnlyItsOwnRequestNegative) {
  Session s;
  s.Fixture("f", std::string(10, '\0') + "\x07");
  std::string second_prompt;
  s.console.on_wait = [&](int delivered) {
    if (delivered == 3) second_prompt = s.Text(39, 26, 55);
  };
  s.console.Type("H");
  TypeLine(s, "-");
  TypeLine(s, "00");  // negative: the first byte that is not 00
  s.console.Type("z");
  s.console.Type("H");
  TypeLine(s, "07");  // positive again
  s.Run("f");
  // The prompt is printed again over the old one; the dash stays.
  EXPECT_EQ(second_prompt, "Zoek (H): -" + Blanks(44));
  EXPECT_EQ(s.ed.search.NegativeSearch, 0);
  EXPECT_EQ(s.Text(41, 26, 9), "A" + Blanks(8));
  EXPECT_EQ(s.ed.view.PagePosition, 11u);
}

TEST(SearchRequestTest, DashThenPatternFindsTheFirstDifferentByte) {
  Session s;
  s.Fixture("f", std::string(10, '\0') + "\x07");
  s.console.Type("H");
  TypeLine(s, "-");
  TypeLine(s, "00");
  s.Run("f");
  EXPECT_EQ(s.ed.search.NegativeSearch, 1);
  EXPECT_EQ(s.ed.search.LastSearchText, std::string(1, '\0'));
  EXPECT_EQ(s.Text(41, 26, 9), "A" + Blanks(8));
}

TEST(SearchRequestTest, LongEntryIsCutTo128BytesButRememberedWhole) {
  const struct {
    std::string key;
    std::string entry;
    size_t entry_bytes;
  } cases[] = {
      {"A", std::string(200, 'x'), 200},
      {"A", std::string(128, 'x'), 128},
      {"H",
       [] {
         std::string hex;
         for (int i = 0; i < 130; ++i) hex += "78 ";
         return hex;
       }(),
       130},
  };
  for (const auto& c : cases) {
    Session s;
    s.Fixture("f", "y" + std::string(128, 'x'));
    s.console.Type(c.key);
    TypeLine(s, c.entry);
    s.Run("f");
    EXPECT_EQ(s.ed.search.LastSearchText, std::string(c.entry_bytes, 'x'));
    EXPECT_EQ(s.ed.search.PatternLength, 128);
    EXPECT_EQ(s.ed.texts.InputText, std::string(128, 'x'));
    EXPECT_EQ(s.Text(41, 26, 9), "1" + Blanks(8)) << c.entry_bytes;
  }
}

// The limit of 128 bytes takes whole typed characters only: a character of
// two, three or four UTF-8 bytes that would cross it goes whole, never its
// tail alone; text that fits whole keeps every byte.
TEST(SearchRequestTest, ALongTextPatternIsCutBetweenCharacters) {
  const auto repeat = [](std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
  };
  const struct {
    const char* what;
    std::string typed;
    int64_t kept;
  } cases[] = {
      {"two-byte characters", "a" + repeat("\xc3\xa9", 64), 127},
      {"three-byte characters", "a" + repeat("\xe2\x82\xac", 43), 127},
      {"four-byte characters", "a" + repeat("\xf0\x9f\x98\x80", 32), 125},
      {"three-byte characters that end on the limit", "ab" + repeat("\xe2\x82\xac", 42), 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.Fixture("f", "abc");
    s.console.Type("A");
    s.console.TypeTerminalBytes(c.typed + "\r");
    s.Run("f");
    const std::string kept = c.typed.substr(0, static_cast<size_t>(c.kept));
    EXPECT_EQ(s.ed.search.PatternLength, c.kept);
    EXPECT_EQ(test::Show(s.ed.texts.InputText), test::Show(kept));
    EXPECT_EQ(test::Show(std::string(s.ed.search.SearchPattern.begin(),
                                     s.ed.search.SearchPattern.begin() + c.kept)),
              test::Show(kept));
    EXPECT_EQ(test::Show(s.ed.search.LastSearchText), test::Show(c.typed));
  }
}

}  // namespace
}  // namespace he
