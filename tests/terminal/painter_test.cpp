// The painter alone: a grid that was painted, the changes to it, and the exact
// bytes that bring the terminal up to date; no terminal involved.
#include "terminal/painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "editor/screen_layout.h"
#include "screen/screen_map.h"
#include "support/terminal_rig.h"

namespace he {
namespace {

using test::View;

constexpr const char* kSetup = "\x1b[0m\x1b[?7l\x1b[?25l";
constexpr const char* kSetupAndErase = "\x1b[0m\x1b[?7l\x1b[?25l\x1b[H\x1b[2J";
constexpr uint8_t kBoxBar = 0xB3;  // three bytes in UTF-8

struct CellChange {
  int row, col;
  uint8_t ch;
  uint8_t attr = kAttrInFile;
};

// Row r shows the letter 'A' + r, so that no two rows are alike.
Grid RowLetters() {
  Grid g;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      g.At(r, c) = {static_cast<uint8_t>('A' + r % 26), kAttrInFile};
    }
  }
  return g;
}

Grid Uniform(uint8_t ch = '.') {
  Grid g;
  g.Fill(Cell{ch, kAttrInFile});
  return g;
}

void Apply(Grid& g, const std::vector<CellChange>& changes) {
  for (const CellChange& c : changes) g.At(c.row, c.col) = {c.ch, c.attr};
}

// Moves the rows of a band by one, as a page moved by one line does, and
// fills the freed row with `fill`.
Grid Shifted(const Grid& g, RowBand band, bool up, uint8_t fill) {
  Grid next = g;
  for (int r = band.first; r <= band.last; ++r) {
    const int from = up ? r + 1 : r - 1;
    if (from < band.first || from > band.last) {
      std::ranges::fill(next.Row(r), Cell{fill, kAttrInFile});
    } else {
      std::ranges::copy(g.Row(from), next.Row(r).begin());
    }
  }
  return next;
}

TEST(PainterTest, TheFirstPaintSetsUpErasesAndSendsEveryCell) {
  Painter painter;
  const std::string out = painter.Paint(View(Uniform('x')));
  ASSERT_EQ(out.rfind(kSetupAndErase, 0), 0u);
  EXPECT_EQ(out.substr(std::string(kSetupAndErase).size(), 20), "\x1b[1;1H\x1b[0;37;44mxxxx");
  EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), kScreenRows * kScreenCols);
  EXPECT_EQ(painter.Paint(View(Uniform('x'))), "") << "nothing changed, nothing sent";
  painter.Forget();
  EXPECT_EQ(painter.Paint(View(Uniform('x'))), out) << "forgotten: a whole paint again";
}

// Only changed cells go out, with the cheapest move: a rewrite of the cells
// between when it costs no more than a move right, in glyph bytes.
TEST(PainterTest, ChangesSendTheCheapestBytes) {
  struct Case {
    const char* name;
    PainterOptions options;
    std::vector<CellChange> before;  // painted first
    std::vector<CellChange> changes;
    std::string expected;
  };
  const PainterOptions utf8{true, false, {}};
  const PainterOptions ascii{false, false, {}};
  const PainterOptions rgb{true, true, {}};
  const Case cases[] = {
      {"one cell", utf8, {}, {{10, 20, 'A'}}, "\x1b[10;20HA"},
      {"a one-cell gap is written again", utf8, {}, {{7, 10, 'A'}, {7, 12, 'B'}}, "\x1b[7;10HA.B"},
      {"a gap of three bytes is written again",
       utf8,
       {},
       {{7, 10, 'A'}, {7, 14, 'B'}},
       "\x1b[7;10HA...B"},
      {"a wider gap is jumped", utf8, {}, {{7, 10, 'A'}, {7, 16, 'B'}}, "\x1b[7;10HA\x1b[5CB"},
      {"a box glyph in the gap costs its three bytes",
       utf8,
       {{7, 11, kBoxBar}, {7, 12, kBoxBar}},
       {{7, 10, 'A'}, {7, 13, 'B'}},
       "\x1b[7;10HA\x1b[2CB"},
      {"the same gap in ASCII is written again",
       ascii,
       {{7, 11, kBoxBar}, {7, 12, kBoxBar}},
       {{7, 10, 'A'}, {7, 13, 'B'}},
       "\x1b[7;10HA||B"},
      {"a gap in other colours is jumped",
       utf8,
       {{7, 11, '.', kAttrBeyondEnd}},
       {{7, 10, 'A'}, {7, 12, 'B'}},
       "\x1b[7;10HA\x1b[CB"},
      {"the next row is an absolute move",
       utf8,
       {},
       {{7, 80, 'A'}, {8, 1, 'B'}},
       "\x1b[7;80HA\x1b[8;1HB"},
      {"foreground only", utf8, {}, {{4, 15, '.', kAttrBeyondEnd}}, "\x1b[4;15H\x1b[90m."},
      {"background only", utf8, {}, {{4, 15, '.', Attr(kLightGrey, kRed)}}, "\x1b[4;15H\x1b[41m."},
      {"both halves in 24-bit colour",
       rgb,
       {},
       {{4, 15, '.', Attr(kYellow, kMagenta)}},
       "\x1b[4;15H\x1b[38;2;255;255;85;48;2;170;0;170m."},
      {"back to the old colours",
       utf8,
       {},
       {{4, 15, 'x', kAttrBeyondEnd}, {4, 16, 'y'}},
       "\x1b[4;15H\x1b[90mx\x1b[37my"},
      {"a glyph in UTF-8", utf8, {}, {{2, 2, kBoxBar}}, "\x1b[2;2H\u2502"},
      {"a glyph in ASCII", ascii, {}, {{2, 2, kBoxBar}}, "\x1b[2;2H|"},
      {"bottom-right cell", utf8, {}, {{43, 80, 'Z'}}, "\x1b[43;80HZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter painter(c.options);
    Grid g = Uniform();
    Apply(g, c.before);
    painter.Paint(View(g));
    Apply(g, c.changes);
    EXPECT_EQ(painter.Paint(View(g)), c.expected);
    EXPECT_EQ(painter.Paint(View(g)), "");
  }
}

TEST(PainterTest, TheCursorGoesLastAndOnlyWhenItChanged) {
  struct Step {
    int row, col;
    bool visible;
    std::string expected;
  };
  const Step steps[] = {
      {40, 50, true, "\x1b[40;50H\x1b[?25h"}, {40, 50, true, ""},
      {40, 51, true, "\x1b[40;51H"},          {40, 51, false, "\x1b[?25l"},
      {0, 99, true, "\x1b[1;80H\x1b[?25h"},  // kept on the screen
  };
  Painter painter;
  const Grid g = Uniform();
  painter.Paint(View(g));
  for (const Step& s : steps) {
    EXPECT_EQ(painter.Paint(View(g, s.row, s.col, s.visible)), s.expected)
        << s.row << "," << s.col << " " << s.visible;
  }
}

// Any band of rows given as scrolling together is scrolled by the terminal
// when it moved by one row, and only the freed row is sent.
TEST(PainterTest, ABandMovedByOneRowIsScrolled) {
  struct Case {
    const char* name;
    std::vector<RowBand> bands;
    RowBand moved;
    bool up;
    std::string expected;  // empty: no scroll, the rows are sent
  };
  const std::string new_row(kScreenCols, 'n');
  const Case cases[] = {
      {"the page rows up",
       {{4, 35}},
       {4, 35},
       true,
       "\x1b[4;35r\x1b[35;1H\x1b"
       "D\x1b[r\x1b[35;1H" +
           new_row},
      {"the page rows down",
       {{4, 35}},
       {4, 35},
       false,
       "\x1b[4;35r\x1b[4;1H\x1bM\x1b[r\x1b[4;1H" + new_row},
      {"a band of three rows",
       {{10, 12}},
       {10, 12},
       true,
       "\x1b[10;12r\x1b[12;1H\x1b"
       "D\x1b[r\x1b[12;1H" +
           new_row},
      {"the second of two bands",
       {{2, 3}, {20, 30}},
       {20, 30},
       false,
       "\x1b[20;30r\x1b[20;1H\x1bM\x1b[r\x1b[20;1H" + new_row},
      {"no band given", {}, {4, 35}, true, ""},
      {"a band that did not move as one", {{10, 30}}, {10, 12}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter painter({true, false, c.bands});
    const Grid g = RowLetters();
    painter.Paint(View(g));
    const std::string out = painter.Paint(View(Shifted(g, c.moved, c.up, 'n')));
    if (c.expected.empty()) {
      EXPECT_EQ(out.find("r\x1b["), std::string::npos) << "no margins set";
      EXPECT_GT(out.size(), static_cast<size_t>((c.moved.last - c.moved.first) * kScreenCols));
    } else {
      EXPECT_EQ(out, c.expected);
    }
  }
}

// A band the terminal's content is not known for is painted, not scrolled.
TEST(PainterTest, NoScrollAfterTheScreenWasForgotten) {
  Painter painter({true, false, {{4, 35}}});
  const Grid g = RowLetters();
  painter.Paint(View(g));
  painter.Forget();
  const std::string out = painter.Paint(View(Shifted(g, {4, 35}, true, 'n')));
  EXPECT_EQ(out.rfind(kSetupAndErase, 0), 0u);
  EXPECT_EQ(out.find("\x1b[4;35r"), std::string::npos);
}

TEST(PainterTest, NoticeLinesBreakAtSpaces) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"een twee drie", 20, {"een twee drie"}},
      {"een twee drie", 8, {"een twee", "drie"}},
      {"een twee drie", 7, {"een", "twee", "drie"}},
      {"een\ntwee drie", 20, {"een", "twee drie"}},
      {"eenentwintig", 5, {"eenen"}},
      {"", 10, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapNotice(c.text, c.width), c.lines) << c.text << " at " << c.width;
  }
}

TEST(PainterTest, TheNoticeIsPaintedOnceInPlaceOfTheScreen) {
  Painter painter;
  painter.Paint(View(Uniform()));
  const std::string notice = painter.PaintNotice("een twee drie\nvier", 8, 2);
  // Each row of the window written and erased to its end (a full row has no
  // end left to erase: the erase would take its last cell), no erase of the
  // display: that one some terminals keep in their history.
  EXPECT_EQ(notice, std::string(kSetup).append("\x1b[1;1Heen twee\x1b[2;1Hdrie\x1b[K"));
  EXPECT_EQ(painter.PaintNotice("een twee drie\nvier", 8, 2), "") << "it is up already";
  const std::string back = painter.Paint(View(Uniform()));
  EXPECT_EQ(back.rfind(kSetupAndErase, 0), 0u) << "the screen comes back whole";
  painter.Forget();
  EXPECT_EQ(painter.PaintNotice("een", 8, 2),
            std::string(kSetup).append("\x1b[1;1Heen\x1b[K\x1b[2;1H\x1b[K"));
}

}  // namespace
}  // namespace he
