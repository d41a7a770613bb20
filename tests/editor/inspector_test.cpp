// The inspector beside the page, driven as a user drives the editor: a
// fixture, a key script, and the panel's cells as the console last got them.
// The page's own cells never depend on it.
#include "editor/inspector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/keys.h"
#include "support/key_list.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::KeyList;
using test::operator+;
using test::PatternBytes;
using test::Repeat;
using test::Session;
using namespace std::string_literals;

// Joins one panel row into a string for comparing. Columns count from 1 and the string from 0, so
// column n is at index n - 1; the tests skip column 1 with substr(1). Each cell's code is cut to
// one char, which is why a cp437 glyph can be expected as a plain byte such as \x82.
std::string PanelText(const PanelGrid& panel, int row) {
  std::string text;
  for (const Cell& c : panel.Row(row)) text += static_cast<char>(c.ch);
  return text;
}

// One expected piece of the panel. Only as many characters as `text` holds are compared, so what
// follows in the row goes unchecked: "1" expected for a value would also accept "12". Give more of
// the row where that matters.
struct Shown {
  int row;
  std::string text;  // found in the row from the label on (column 2)
};

// One row of the table: a file with these bytes is opened, the keys are typed, and each entry of
// `shown` must then be in the panel. Empty `keys` means the panel as it stands at the first wait,
// before any key.
struct InspectorCase {
  const char* name;
  std::string bytes;
  KeyList keys;
  std::vector<Shown> shown;
};

class InspectorTest : public testing::TestWithParam<InspectorCase> {};

// The label column, then the value column from 11 on.
std::string Field(const std::string& label, const std::string& value) {
  // The label starts in column 2 and is padded to nine characters, which puts the value in column
  // 11. An empty label gives nine spaces, for the second line of a field. A label longer than nine
  // would be cut by the resize, so such rows are written out whole in the table.
  std::string text = label;
  text.resize(9, ' ');
  return text + value;
}

// Eight different bytes, so that a wrong size or byte order gives a different number: 01 02 is
// 0x0201 = 513 little-endian and 0x0102 = 258 big-endian.
const std::string kCounting("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
// Round brackets matter here: they mean eight times \xFF, where braces would make a string of two
// characters. Eight such bytes give the largest u64 and -1 for the signed sizes, and as a float a
// NaN with its sign bit set.
const std::string kAllOnes(8, '\xFF');
// 1.0f little-endian, then 1.0 as a double little-endian.
const std::string kOnes("\x00\x00\x80\x3F\x00\x00\x00\x00\x00\x00\xF0\x3F", 12);

// The offsets follow from the keys. In edit mode Right moves one hex digit, so eight of them reach
// byte 4, and Up from the first row goes round to the last, 0x1F0; thirty Rights from there add 15
// bytes, giving 0x1FF. PgDn moves 512 bytes: with a file of 515 three bytes are left, enough for a
// u16 but not for a u32, which shows "-". After PgDn, three Rights stand on byte 1, so the
// truncation mark is at 513, hex 201. Typed numbers are hexadecimal until q switches, so v with 10
// deletes 16 bytes.
const InspectorCase kCases[] = {
    {"counting bytes at the page start",
     kCounting + PatternBytes(600),
     {},
     {{2, "Begin van de pagina"},
      {4, "Positie  hex 0"},
      {5, "         dec 0"},
      {6, Field("u8", "1")},
      {8, Field("u16 le", "513")},
      {9, Field("u16 be", "258")},
      {12, Field("u32 le", "67305985")},
      {13, Field("u32 be", "16909060")},
      {16, Field("u64 le", "578437695752307201")},
      {17, Field("u64 be", "72623859790382856")},
      {24, Field("cp437", "\x01")},
      {25, Field("UTF-8", "U+0001")}}},
    {"all ones, signed and unsigned",
     kAllOnes + PatternBytes(100),
     {},
     {{6, Field("u8", "255")},
      {7, Field("s8", "-1")},
      {10, Field("s16 le", "-1")},
      {16, Field("u64 le", "18446744073709551615")},
      {18, Field("s64 le", "-1")},
      {21, Field("f32 be", "-nan")}}},
    {"the most negative numbers",
     std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8) + PatternBytes(8),
     {},
     {{11, Field("s16 be", "0")}, {18, Field("s64 le", "-9223372036854775808")}}},
    {"floats", kOnes + PatternBytes(100), {}, {{20, Field("f32 le", "1")}}},
    {"a double four bytes on, in edit mode",
     kOnes + PatternBytes(100),
     KeyList{"e"} + Repeat(keys::Right, 8),
     {{2, "Onder de editcursor"}, {4, "Positie  hex 4"}, {22, Field("f64 le", "1")}}},
    {"a UTF-8 character with a glyph",
     "\xC3\xA9 and more",
     {},
     {{25, Field("UTF-8", "U+00E9 \x82")}}},
    {"a UTF-8 character without one",
     "\xE2\x82\xAC euro",
     {},
     {{25, Field("UTF-8", "U+20AC")}, {24, Field("cp437", "\xE2")}}},
    {"a lone continuation byte", "\xA9xyz", {}, {{25, Field("UTF-8", "geen teken")}}},
    {"three bytes before the end",
     PatternBytes(515),
     {keys::PgDn},
     {{4, "Positie  hex 200"},
      {5, "         dec 512"},
      {6, Field("u8", "3")},
      {8, Field("u16 le", "2563")},
      {12, Field("u32 le", "-")},
      {16, Field("u64 le", "-")},
      {20, Field("f32 le", "-")}}},
    {"at the end of the file", PatternBytes(16), {keys::Down}, {{6, Field("u8", "-")}}},
    {"the edit cursor near the page's end reads no further",
     PatternBytes(2048),
     {"e", keys::Up},
     {{4, "Positie  hex 1F0"}, {16, Field("u64 le", "14176688067596884627")}}},
    {"the edit cursor at the page's last byte",
     PatternBytes(2048),
     KeyList{"e", keys::Up} + Repeat(keys::Right, 30),
     {{4, "Positie  hex 1FF"}, {6, Field("u8", "252")}, {8, Field("u16 le", "-")}}},
    {"a digit typed in edit mode",
     PatternBytes(100),
     {"e", "F", "F", keys::Left},
     {{6, Field("u8", "255")}, {31, Field("Scherm", "wordt bewerkt")}}},
    {"decimal input", PatternBytes(100), {"q"}, {{27, Field("Invoer", "decimaal (q: hex)")}}},
    {"hexadecimal input", PatternBytes(100), {}, {{27, Field("Invoer", "hex (q: decimaal)")}}},
    {"an address typed in hex",
     PatternBytes(100),
     {"i", "1", "0", keys::Enter},
     {{28, Field("Getypt", "10")}, {29, Field("", "= dec 16")}, {4, "Positie  hex 10"}}},
    {"an address typed in decimal",
     PatternBytes(100),
     {"q", "i", "3", "2", keys::Enter},
     {{28, Field("Getypt", "32")}, {29, Field("", "= hex 20")}}},
    {"a count that is none",
     PatternBytes(100),
     {"q", "v", "-", "1", keys::Enter},
     {{28, Field("Getypt", "-1")}, {29, Field("", "geen geldig getal")}}},
    {"the typed number is forgotten at the next key",
     PatternBytes(100),
     {"i", "1", "0", keys::Enter, keys::Down},
     {{28, Field("Getypt", "-")}}},
    {"the page as in the file",
     PatternBytes(100),
     {},
     {{31, Field("Scherm", "zoals in het bestand")}}},
    {"edits shown but not written",
     PatternBytes(100),
     {"e", "0", "0", keys::Enter},
     {{31, "Wijzigingen, niet geschreven"},
      {32, "Elke toets behalve F2, e of F9"},
      {33, "laat ze vallen (F2 schrijft ze)"}}},
    {"edits dropped by the next key",
     PatternBytes(100),
     {"e", "0", "0", keys::Enter, keys::Down},
     {{31, Field("Scherm", "zoals in het bestand")}}},
    {"edit mode left with Escape keeps nothing",
     PatternBytes(100),
     {"e", "0", "0", keys::Escape},
     {{31, Field("Scherm", "zoals in het bestand")}}},
    {"a recalled page",
     PatternBytes(512) + std::string(512, 'x'),
     {keys::F9, keys::PgDn, keys::F10},
     {{31, "Teruggehaalde pagina, ongeschreven"}}},
    {"a page recalled where it was read is no change",
     PatternBytes(2048),
     {keys::F9, keys::F10},
     {{31, Field("Scherm", "zoals in het bestand")}}},
    {"a truncation mark",
     PatternBytes(2048),
     {keys::PgDn, "e", keys::Right, keys::Right, keys::Right, "\b", keys::Enter},
     {{34, "Afkappen hex 201"}, {35, "         dec 513"}}},
    {"no truncation mark", PatternBytes(100), {}, {{34, Field("Afkappen", "geen")}}},
    {"the last hit",
     std::string(700, '.') + "needle" + std::string(100, '.'),
     {"A", "n", "e", "e", "d", "l", "e", keys::Enter, "z"},
     {{38, "Treffer  hex 2BC"}, {39, "         dec 700"}}},
    {"the hit on the screen is inspected",
     std::string(700, '.') + "needle" + std::string(100, '.'),
     {"A", "n", "e", "e", "d", "l", "e", keys::Enter},
     {{2, "Bij de treffer"}, {4, "Positie  hex 2BC"}, {6, Field("u8", "110")}}},
    {"after the hit the page start again",
     std::string(700, '.') + "needle" + std::string(100, '.'),
     {"A", "n", "e", "e", "d", "l", "e", keys::Enter, "z"},
     {{2, "Begin van de pagina"}, {6, Field("u8", "46")}}},
    {"no hit yet", PatternBytes(100), {}, {{38, Field("Treffer", "geen")}}},
    {"a writable file", PatternBytes(100), {}, {{40, Field("Bestand", "schrijfbaar")}}},
    {"the keys the legend leaves out",
     PatternBytes(100),
     {},
     {{37, "u: ongedaan maken  Ctrl+Z: pauze"}, {43, "Na Ctrl+Z: fg in de shell"}}},
    {"no history yet", PatternBytes(100), {}, {{41, Field("Historie", "leeg")}}},
    {"a delete in the history",
     PatternBytes(2048),
     {"v", "1", "0", keys::Enter},
     {{41, Field("Historie", "1 stap terug te nemen")}, {42, "laatste: 16 bytes verwijderd"}}},
    {"a delete and an insert in the history",
     PatternBytes(2048),
     {"v", "1", "0", keys::Enter, "t", "2", keys::Enter},
     {{41, Field("Historie", "2 stappen terug te nemen")}, {42, "laatste: 2 bytes ingevoegd"}}},
    {"an undo takes a step off",
     PatternBytes(2048),
     {"v", "1", "0", keys::Enter, "t", "2", keys::Enter, "u"},
     {{41, Field("Historie", "1 stap terug te nemen")}, {42, "laatste: 16 bytes verwijderd"}}},
};

// Runs the whole editor on the script and keeps a copy of the panel from each wait for a key. The
// state wanted is the one after the last scripted key and before the next, which the panel left at
// the end of the run need not show.
TEST_P(InspectorTest, ShowsTheStateAfterTheKeys) {
  const InspectorCase& c = GetParam();
  Session s;
  s.Fixture("data.bin", c.bytes);
  std::vector<PanelGrid> after_keys;  // the panel after 0, 1, ... keys
  s.console.on_wait = [&](int delivered) {
    // The index is the number of keys delivered so far. Another wait at the same count overwrites
    // the earlier copy, so the latest panel for that count is kept.
    after_keys.resize(static_cast<size_t>(delivered) + 1);
    after_keys.back() = s.console.panel;
  };
  for (const std::string& key : c.keys) s.console.Type(key);
  s.console.Type("z");  // one key more: the panel after the last one is seen at its wait
  s.Run("data.bin");
  // Guards the index below: if the run ended before the whole script was taken, the test stops
  // here instead of reading past the vector.
  ASSERT_GT(after_keys.size(), c.keys.size());
  // For i, 1, 0, Enter this is entry 4: Enter has been handled, the extra z has not. That matters
  // for what the next key clears, such as the typed number or the position at a hit.
  const PanelGrid& panel = after_keys[c.keys.size()];
  for (const Shown& want : c.shown) {
    const std::string row = PanelText(panel, want.row);
    // Index 1 is column 2, where labels begin. The full row goes into the failure message, as the
    // comparison sees only its start.
    EXPECT_EQ(row.substr(1, want.text.size()), want.text) << "row " << want.row << ": " << row;
  }
}

// The prefix makes the suite Cases/InspectorTest, so the plain TESTs below can use the name
// InspectorTest without its parameter fixture. The case names contain spaces, which GoogleTest
// does not accept in a test name, hence CaseName; the names it returns must differ from each
// other.
INSTANTIATE_TEST_SUITE_P(Cases, InspectorTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InspectorCase>& row) {
                           return test::CaseName(row.param.name);
                         });

TEST(InspectorTest, ReadOnlyIsShown) {
  Session s;
  s.Fixture("data.bin", PatternBytes(100));
  // Set before Run, and it decides the field alone: the same kind of fixture without the flag
  // shows "schrijfbaar" in the table above.
  s.ed.ReadOnly = true;
  s.Run("data.bin");
  EXPECT_EQ(PanelText(s.console.panel, 40).substr(1, 21), "Bestand  alleen lezen");
}

// Values with a dark grey "-" for a missing value, white for one there, the
// bars in the frame's colours.
TEST(InspectorTest, ColoursFollowTheFrame) {
  Session s;
  // Two bytes are the point of this fixture: at offset 0 a u8 is there and a u32 is not, so both
  // value colours appear in one panel.
  s.Fixture("data.bin", "ab");
  s.Run("data.bin");
  const PanelGrid& p = s.console.panel;
  EXPECT_EQ(p.At(1, 1).attr, Attr(kWhite, kMagenta));
  // The last column is checked here and in row 43 because a bar has to run the full width, not
  // stop at the end of its text.
  EXPECT_EQ(p.At(2, kPanelCols).attr, Attr(kBlue, kLightGrey));
  EXPECT_EQ(p.At(37, 1).attr, Attr(kBlue, kLightGrey));
  EXPECT_EQ(p.At(43, kPanelCols).attr, Attr(kBlue, kLightGrey));
  EXPECT_EQ(p.At(6, 11).attr, Attr(kWhite, kBlue)) << "u8 of 'a'";
  EXPECT_EQ(p.At(12, 11).attr, Attr(kDarkGrey, kBlue)) << "no u32 in two bytes";
  EXPECT_EQ(p.At(6, 2).attr, Attr(kLightGrey, kBlue)) << "a label";
  EXPECT_EQ(p.At(3, 1).attr, Attr(kLightGrey, kBlue)) << "the gap beside the page";
}

// The page's cells are the same whether the program keeps a panel or not,
// after every key of a script that moves, edits, recalls and searches.
TEST(InspectorTest, ThePageIsTheSameWithoutThePanel) {
  // The q comes before i, so the 20 typed after it is a decimal address. Both runs get exactly
  // this script, followed by Escape.
  const KeyList script =
      KeyList{keys::PgDn,  keys::Down, keys::Right, "e",         "4", "1",      keys::Tab, "z",
              keys::Enter, keys::F9,   keys::PgUp,  keys::F10,   "q", "i",      "2",       "0",
              keys::Enter, "A",        "x",         keys::Enter, "z", keys::End};
  // Indexed by with_panel: 0 holds the frames drawn without the panel, 1 those drawn with it.
  std::vector<Grid> pages[2];
  for (const bool with_panel : {true, false}) {
    Session s;
    s.Fixture("data.bin", PatternBytes(3000) + "x" + PatternBytes(100));
    // Copies the page grid at every present, not just at the end, so a difference that a later key
    // would draw over is still caught. It also checks that the panel is really absent in one run
    // and there in the other; otherwise the comparison would prove nothing.
    s.console.on_present = [&](const ScreenView& view) {
      pages[with_panel].push_back(view.grid);
      EXPECT_EQ(view.panel != nullptr, with_panel);
    };
    // Start and the loop of passes stand in for Run, because the panel has to be taken off after
    // the start and before the first pass.
    s.Start("data.bin");
    if (!with_panel) s.screen.SetSidePanel(nullptr);
    for (const std::string& key : script) s.console.Type(key);
    s.console.Type(keys::Escape);
    // Goes on until a pass returns false; the Escape typed last is there to end it.
    for (bool go_on = true; go_on;) go_on = MainLoopPass(s.ed, CommandKeys());
  }
  // The panel may not cause an extra frame or save one either. Equal counts also keep the loop
  // below inside both vectors.
  ASSERT_EQ(pages[0].size(), pages[1].size());
  for (size_t i = 0; i < pages[0].size(); ++i) EXPECT_TRUE(pages[0][i] == pages[1][i]) << i;
}

// Calls the conversions directly, without a session, for the limits of each size and for input
// that is too short.
TEST(InspectorValuesTest, IntegersOfEverySizeAndOrder) {
  struct Case {
    std::string bytes;
    size_t size;
    bool is_signed, big_endian;
    std::string text;
  };
  // The s suffix keeps the zero bytes, where a plain literal would end at the first. The pair 00
  // 80 is 0x8000 = -32768 little-endian but 0x0080 = 128 big-endian, and a leading 01 in eight
  // big-endian bytes is 2 to the power 56. Two bytes for a size of four give an empty text, not a
  // number made from what is there.
  const Case cases[] = {
      {"\x80"s, 1, true, false, "-128"},
      {"\x7F"s, 1, true, false, "127"},
      {"\x00\x80"s, 2, true, false, "-32768"},
      {"\x00\x80"s, 2, true, true, "128"},
      {"\xFF\xFF\xFF\x7F"s, 4, true, false, "2147483647"},
      {"\x00\x00\x00\x80"s, 4, true, false, "-2147483648"},
      {"\x01\x00\x00\x00\x00\x00\x00\x00"s, 8, false, true, "72057594037927936"},
      {"\x01\x02"s, 4, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::Show(c.bytes));
    EXPECT_EQ(IntegerText(c.bytes, c.size, c.is_signed, c.big_endian), c.text);
  }
  EXPECT_EQ(FloatText("\x3F\x80\x00\x00"s, 4, true), "1");
  EXPECT_EQ(FloatText("\x00\x00\x80\xFF"s, 4, false), "-inf");
  // 0.1 has no exact double; the text must be the short form, not the long decimal expansion of
  // the stored value.
  EXPECT_EQ(FloatText("\x9A\x99\x99\x99\x99\x99\xB9\x3F"s, 8, false), "0.1");
  // Three bytes cannot fill a four-byte float, so the text is empty, as for integers.
  EXPECT_EQ(FloatText("\x01\x02\x03", 4, false), "");
}

}  // namespace
}  // namespace he
