// The help box: its text table, the yellow mark-up, the shadow, and the rows
// below the page put back when any key closes it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "editor/commands.h"
#include "help/help_text.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he::test {
namespace {

constexpr int kWhiteOnGreen = Attr(kWhite, kGreen);
constexpr int kYellowOnGreen = Attr(kYellow, kGreen);
constexpr int kShadow = Attr(kDarkGrey, kBlack);

std::string WithoutMarks(std::string_view line) {
  std::string shown;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '~') {
      ++i;  // and its digit
      continue;
    }
    shown += line[i];
  }
  return shown;
}

// Every "~N" mark is followed by a digit and colours the N characters that
// follow, not starting on a blank: a run that began on a blank, reached past
// the line or into the next mark would colour the wrong text.
void ExpectMarksColourWholeRuns(std::string_view line, int line_number) {
  for (size_t mark = line.find('~'); mark != std::string_view::npos;
       mark = line.find('~', mark + 1)) {
    ASSERT_LT(mark + 1, line.size()) << "line " << line_number << ": mark at the end";
    const char digit = line[mark + 1];
    ASSERT_TRUE(digit >= '1' && digit <= '9') << "line " << line_number << ": mark without a count";
    const size_t count = static_cast<size_t>(digit - '0');
    ASSERT_LE(mark + 2 + count, line.size()) << "line " << line_number << ": run past the end";
    const std::string_view run = line.substr(mark + 2, count);
    EXPECT_TRUE(run.find('~') == std::string_view::npos && run.front() != ' ')
        << "line " << line_number << ": run \"" << run << "\"";
  }
}

TEST(HelpTextTest, EveryLineIsSeventyWideOnScreenAndTheTableEndsWithEinde) {
  ASSERT_EQ(kHelpText.size(), 33u);
  EXPECT_EQ(kHelpText[32], "Einde");
  for (int i = 0; i < 32; ++i) {
    ExpectMarksColourWholeRuns(kHelpText[i], i + 1);
    EXPECT_EQ(WithoutMarks(kHelpText[i]).size(), 70u) << "line " << i + 1;
  }
  EXPECT_EQ(kHelpText[0], std::string(70, ' '));
  EXPECT_EQ(kHelpText[31], std::string(70, ' '));
}

// The help shown over a page, closed by the given key.
class HelpScreen : public ::testing::Test {
 protected:
  void ShowHelpOverPage(const std::string& closing_key) {
    s.ShowPage("f.bin", PatternBytes(1000));
    before = Snapshot();
    s.console.Type(closing_key);
    s.console.on_wait = [this](int) { shown = Snapshot(); };
    ShowHelp(s.ed);
  }

  struct Grid {
    std::string text[kScreenRows + 1];
    int attr[kScreenRows + 1][kScreenCols + 1] = {};
  };

  Grid Snapshot() const {
    Grid g;
    for (int row = 1; row <= kScreenRows; ++row) {
      g.text[row] = s.Text(row);
      for (int col = 1; col <= kScreenCols; ++col) g.attr[row][col] = s.AttrAt(row, col);
    }
    return g;
  }

  Session s;
  Grid before;  // the page the help is shown over
  Grid shown;   // the screen while the help waits for its key
};

TEST_F(HelpScreen, ShowsEveryLineWithoutMarksInWhiteAndYellow) {
  ShowHelpOverPage("x");
  for (int i = 0; i < 32; ++i) {
    const int row = 6 + i;
    EXPECT_EQ(shown.text[row].substr(5, 70), WithoutMarks(kHelpText[i])) << "row " << row;
    for (int col = 6; col <= 75; ++col) {
      const int attr = shown.attr[row][col];
      ASSERT_TRUE(attr == kWhiteOnGreen || attr == kYellowOnGreen) << row << "," << col;
    }
  }
  EXPECT_EQ(shown.text[7].substr(5, 11), "  PgUp/PgDn");
  const int want[] = {kWhiteOnGreen,  kWhiteOnGreen,  kYellowOnGreen, kYellowOnGreen,
                      kYellowOnGreen, kYellowOnGreen, kWhiteOnGreen,  kYellowOnGreen,
                      kYellowOnGreen, kYellowOnGreen, kYellowOnGreen, kWhiteOnGreen};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(shown.attr[7][6 + i], want[i]) << "column " << 6 + i;
}

struct MarkedWord {
  int row;
  std::string word;  // shown in yellow, with white on both sides
};

TEST_F(HelpScreen, MarkedWordsAreYellow) {
  ShowHelpOverPage("x");
  const MarkedWord words[] = {
      {8, "pijltoetsen"}, {19, "Backspace"},        {19, "Enter"}, {19, "F2"},
      {24, "F10"},        {33, "s*a*l*v*o*r*i*n "}, {36, "Esc"},
  };
  for (const auto& w : words) {
    const size_t at = shown.text[w.row].find(w.word, 5);
    ASSERT_NE(at, std::string::npos) << w.word;
    const int first = static_cast<int>(at) + 1;
    const int last = first + static_cast<int>(w.word.size()) - 1;
    for (int col = first; col <= last; ++col)
      EXPECT_EQ(shown.attr[w.row][col], kYellowOnGreen) << w.word;
    EXPECT_EQ(shown.attr[w.row][first - 1], kWhiteOnGreen) << w.word;
    EXPECT_EQ(shown.attr[w.row][last + 1], kWhiteOnGreen) << w.word;
  }
}

TEST_F(HelpScreen, DrawsTheShadowKeepingTheCharacters) {
  ShowHelpOverPage("x");
  for (int col = 7; col <= 76; ++col) EXPECT_EQ(shown.attr[38][col], kShadow) << col;
  for (int row = 7; row <= 38; ++row) EXPECT_EQ(shown.attr[row][76], kShadow) << row;
  EXPECT_EQ(shown.attr[38][6], kAttrInFile);
  EXPECT_EQ(shown.attr[6][76], kAttrInFile);
  for (int row = 7; row <= 38; ++row) EXPECT_EQ(shown.text[row][75], before.text[row][75]) << row;
  EXPECT_EQ(shown.text[38].substr(6, 70), before.text[38].substr(6, 70));
  EXPECT_EQ(shown.text[37].substr(75), s.ed.texts.KeyBarTop.substr(75));
}

class HelpClosing : public HelpScreen, public ::testing::WithParamInterface<std::string> {};

TEST_P(HelpClosing, AnyKeyPutsBackTheRowsBelowThePage) {
  ShowHelpOverPage(GetParam());
  EXPECT_EQ(s.Text(36), std::string(80, ' '));
  EXPECT_EQ(s.Text(37), s.ed.texts.KeyBarTop);
  EXPECT_EQ(s.Text(38), std::string(80, ' '));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(s.AttrAt(36, col), kAttrInFile) << col;
    EXPECT_EQ(s.AttrAt(37, col), Attr(kBlue, kLightGrey)) << col;
    EXPECT_EQ(s.AttrAt(38, col), kAttrInFile) << col;
  }
  EXPECT_EQ(s.console.KeysLeft(), 0u);
  EXPECT_EQ(s.screen.Background(), kBlue);
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpClosing,
                         ::testing::Values("x", keys::Escape, keys::F1, keys::Down, keys::Enter),
                         [](const ::testing::TestParamInfo<std::string>& instance) {
                           return test::KeyName(instance.param);
                         });

TEST(HelpSessionTest, TheClosingKeyIsNotActedOnAndThePageComesBack) {
  Session s;
  const std::string bytes = PatternBytes(1000);
  s.Fixture("f.bin", bytes);
  s.console.Type({keys::F1, keys::Escape, keys::F1, keys::PgDn, "q"});
  s.Run("f.bin");
  EXPECT_EQ(s.ed.view.PagePosition, 0u);   // PgDn only closed the help
  EXPECT_EQ(s.ed.view.HexAddressMode, 0);  // the program went on after Escape
  EXPECT_EQ(s.Text(4, 1, 14), " 00000000000  ");
  EXPECT_EQ(s.AttrAt(20, 40), kAttrInFile);
  EXPECT_EQ(s.FileBytes("f.bin"), bytes);
}

}  // namespace
}  // namespace he::test
