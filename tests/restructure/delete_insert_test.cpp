// Deleting and inserting runs of bytes at the page: the question, the count in
// either address mode, the resulting file byte for byte, and refused counts.
#include <gtest/gtest.h>

#include <string>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::PatternBytes;
using test::Session;

enum class Command { kDelete, kInsert };

void RunCommand(Session& s, Command command) {
  if (command == Command::kDelete)
    DeleteBytes(s.ed);
  else
    InsertBytes(s.ed);
}

// The new file as the result table describes it, written out case by case.
std::string Expected(Command command, const std::string& old, uint64_t p, uint64_t c) {
  const uint64_t l = old.size();
  if (p > l) return old + std::string(p - l, '\0');
  if (command == Command::kDelete)
    return p + c < l ? old.substr(0, p) + old.substr(p + c) : old.substr(0, p);
  if (p == l) return old;
  return old.substr(0, p) + std::string(c, '\0') + old.substr(p);
}

std::string SizeDisplay(uint64_t length) {
  return " " + DecimalText(length) + " bytes            ";
}

struct ChangeCase {
  const char* what;
  Command command;
  size_t length;
  uint64_t position;
  int hex_mode;
  const char* answer;
  uint64_t count;       // what the answer must mean
  uint64_t new_length;  // the table's length, stated independently
};

const ChangeCase kChangeCases[] = {
    // The six rows of the result table.
    {"delete inside", Command::kDelete, 2000, 1023, 1, "10", 16, 1984},
    {"delete past the end", Command::kDelete, 2000, 1023, 1, "FFFF", 0xFFFF, 1023},
    {"delete at the end", Command::kDelete, 2000, 2000, 0, "5", 5, 2000},
    {"delete beyond the end", Command::kDelete, 100, 600, 0, "5", 5, 600},
    {"insert inside", Command::kInsert, 2000, 1023, 0, "3", 3, 2003},
    {"insert at the end", Command::kInsert, 100, 100, 0, "7", 7, 100},
    {"insert beyond the end", Command::kInsert, 100, 600, 1, "7", 7, 600},
    // A count of 0 rewrites the file and changes nothing.
    {"empty answer", Command::kDelete, 1023, 0, 1, "", 0, 1023},
    {"zero", Command::kInsert, 1023, 5, 0, "0", 0, 1023},
    {"empty file", Command::kDelete, 0, 0, 1, "20", 0x20, 0},
    // How the answer is read.
    {"decimal ten", Command::kDelete, 2000, 0, 0, "10", 10, 1990},
    {"hex with a leading blank", Command::kDelete, 2000, 0, 1, " 10", 0, 2000},
    {"hex typed with its prefix", Command::kInsert, 2000, 0, 1, "&h10", 0, 2000},
    {"decimal half rounds to even (down)", Command::kInsert, 50, 10, 0, "2.5", 2, 52},
    {"decimal half rounds to even (up)", Command::kInsert, 50, 10, 0, "3.5", 4, 54},
    {"decimal with exponent letter D", Command::kDelete, 5000, 0, 0, "1d3", 1000, 4000},
    {"hex stops at a non-digit", Command::kDelete, 600, 0, 1, "1G", 1, 599},
};

// The case's description stands for it in the test list, not its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << '"' << c.what << '"';
}

class ChangeTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, GivesTheFileTheTableDescribes) {
  const ChangeCase& c = GetParam();
  Session s;
  const std::string old = PatternBytes(c.length);
  s.Fixture("f.bin", old);
  s.Start("f.bin");
  s.ed.view.PagePosition = c.position;
  s.ed.view.HexAddressMode = c.hex_mode;
  TypeAnswer(s, c.answer);
  RunCommand(s, c.command);

  const std::string now = s.FileBytes("f.bin");
  EXPECT_EQ(now.size(), c.new_length);
  EXPECT_TRUE(now == Expected(c.command, old, c.position, c.count)) << c.what;
  EXPECT_EQ(s.ed.view.PagePosition, c.position);
  EXPECT_EQ(s.ed.texts.InputText, c.answer);
  EXPECT_FALSE(s.dir.Exists("HE.tmp"));
  EXPECT_EQ(s.files.FileLength(kEditedFile), c.new_length);
  EXPECT_EQ(s.Text(kPromptRow, kStatusCol, kStatusWidth), Blanks(kStatusWidth));
  EXPECT_EQ(s.Text(39, 3, 18 + 1 + DecimalText(c.new_length).size()), SizeDisplay(c.new_length));
  EXPECT_EQ(s.Text(41, 4, HexText(c.new_length).size() + 5), HexText(c.new_length) + " hex.");
  EXPECT_EQ(s.screen.Background(), kBlue);
}

INSTANTIATE_TEST_SUITE_P(ResultTable, ChangeTest, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& instance) {
                           return test::CaseName(instance.param.what);
                         });

TEST(ChangeTest, InsertOfThreeAt1023PutsTheOldByteAt1026) {
  Session s;
  const std::string old = PatternBytes(2000);
  s.Fixture("f.bin", old);
  s.Start("f.bin");
  s.ed.view.PagePosition = 1023;
  s.ed.view.HexAddressMode = 0;
  TypeAnswer(s, "3");
  InsertBytes(s.ed);
  const std::string now = s.FileBytes("f.bin");
  ASSERT_EQ(now.size(), 2003u);
  EXPECT_EQ(now.substr(1023, 3), std::string(3, '\0'));
  EXPECT_EQ(now[1026], old[1023]);
  EXPECT_EQ(now.substr(0, 1023), old.substr(0, 1023));
}

struct QuestionCase {
  Command command;
  uint64_t position;
  int hex_mode;
  const char* question;
};

const QuestionCase kQuestionCases[] = {
    {Command::kDelete, 1023, 1, "Aantal bytes vanaf 3FF verwijderen: "},
    {Command::kDelete, 1023, 0, "Aantal bytes vanaf 1023 verwijderen: "},
    {Command::kInsert, 0, 1, "Aantal bytes vanaf 0 invoegen: "},
    {Command::kInsert, 0xABCDE, 0, "Aantal bytes vanaf 703710 invoegen: "},
};

TEST(ChangeTest, AsksWithThePositionInTheAddressMode) {
  for (const QuestionCase& c : kQuestionCases) {
    Session s;
    s.Fixture("f.bin", PatternBytes(10));
    s.Start("f.bin");
    s.ed.view.PagePosition = c.position;
    s.ed.view.HexAddressMode = c.hex_mode;
    std::string shown;
    int attr = 0;
    s.console.on_wait = [&](int) {
      shown = s.Text(kPromptRow, kStatusCol, std::string(c.question).size());
      attr = s.AttrAt(kPromptRow, kStatusCol);
    };
    TypeAnswer(s, "");
    RunCommand(s, c.command);
    EXPECT_EQ(shown, c.question);
    EXPECT_EQ(attr, Attr(kLightGrey, kBlue));
  }
}

struct BadCountCase {
  int hex_mode;
  const char* answer;
};

// Negative counts and counts of 2^63 or more mean nothing: refused.
const BadCountCase kBadCounts[] = {
    {0, "-5"},
    {0, "-0.6"},
    {1, "FFFFFFFFFFFFFFFF"},  // reads as -1
    {1, "8000000000000000"},  // reads as -2^63
    {0, "1e19"},
    {0, "9223372036854775808"},
};

TEST(ChangeTest, RefusesAMeaninglessCountAndChangesNothing) {
  for (const BadCountCase& c : kBadCounts) {
    for (Command command : {Command::kDelete, Command::kInsert}) {
      Session s;
      const std::string old = PatternBytes(3000);
      s.Fixture("f.bin", old);
      s.Start("f.bin");
      s.ed.view.PagePosition = 700;  // beyond nothing: a rebuild would change the file
      s.ed.view.HexAddressMode = c.hex_mode;
      TypeAnswer(s, c.answer);
      RunCommand(s, command);
      EXPECT_TRUE(s.FileBytes("f.bin") == old) << c.answer;
      EXPECT_EQ(s.Text(kPromptRow, kStatusCol, 38), "Ongeldig aantal bytes: niets veranderd")
          << c.answer;
      EXPECT_EQ(s.Text(39, 3, 10), " 3000 byte");
      EXPECT_FALSE(s.dir.Exists("HE.tmp"));
      EXPECT_EQ(s.screen.Background(), kBlue);
    }
  }
}

TEST(ChangeTest, WithoutAnOpenFileSaysSoAndCreatesNothing) {
  for (Command command : {Command::kDelete, Command::kInsert}) {
    Session s;
    s.Start("");
    TypeAnswer(s, "4");
    RunCommand(s, command);
    EXPECT_EQ(s.Text(kPromptRow, kStatusCol, 37), "Geen bestand geopend: niets veranderd");
    EXPECT_FALSE(s.dir.Exists("HE.tmp"));
    EXPECT_EQ(s.Text(39, 3, 8), " 0 bytes");
  }
}

// Through the main loop: v and t act at the page, and the next pass shows the
// rebuilt file.
TEST(ChangeTest, TheNextPageShowsTheChange) {
  struct Case {
    std::string key;
    std::string first_cells;  // row 4 from column 15
  };
  const std::string old = PatternBytes(600);
  const Case cases[] = {
      {"v", HexByte(old[2]) + " " + HexByte(old[3])},
      {"T", "00 00 " + HexByte(old[0])},
  };
  for (const Case& c : cases) {
    Session s;
    s.Fixture("f.bin", old);
    s.console.Type(c.key);
    TypeAnswer(s, "2");
    s.console.Type("z");  // a key that does nothing: lets the test see the next page
    std::string cells;
    s.console.on_wait = [&](int delivered) {
      if (delivered == 3) cells = s.Text(4, 15, c.first_cells.size());
    };
    s.Run("f.bin");
    EXPECT_EQ(cells, c.first_cells) << c.key;
  }
}

}  // namespace
}  // namespace he
