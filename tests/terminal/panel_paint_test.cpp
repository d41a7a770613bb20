// The page and the inspector on a window wider than the page: a session's
// every view (from the real main loop) painted into the terminal model at
// several widths, with and without side margins. The page's cells are the
// same in every case, the panel shows where it fits, and no cell right of
// page and panel changes, in a scroll, an erase or a resize.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "screen/cp437.h"
#include "screen/keys.h"
#include "support/key_list.h"
#include "support/pty.h"
#include "support/session.h"
#include "support/terminal_model.h"
#include "support/terminal_rig.h"
#include "support/test_helpers.h"
#include "terminal/painter.h"

namespace he {
namespace {

using test::ExpectShows;
using test::KeyList;
using test::operator+;
using test::PatternBytes;
using test::Repeat;
using test::View;
using test::Vt;

constexpr int kPanelRight = kScreenCols + kPanelCols;  // 116
constexpr int kTallRows = 50;

// What the console was handed at one present.
struct Frame {
  Grid grid;
  PanelGrid panel;
  int cursor_row, cursor_col;
  bool cursor_visible;
  ScreenView View() const {
    return ScreenView{grid, cursor_row, cursor_col, cursor_visible, &panel};
  }
};

// Every present of a session on a fixture, for a key script.
std::vector<Frame> SessionFrames(const KeyList& keys) {
  std::vector<Frame> frames;
  test::Session s;
  s.Fixture("data.bin", PatternBytes(5000) + "needle" + PatternBytes(3000));
  s.console.on_present = [&frames](const ScreenView& v) {
    frames.push_back(
        {v.grid, v.panel ? *v.panel : PanelGrid{}, v.cursor_row, v.cursor_col, v.cursor_visible});
  };
  for (const std::string& key : keys) s.console.Type(key);
  s.Run("data.bin");
  return frames;
}

// The model shows these panel cells right of the page.
void ExpectShowsPanel(const Vt& vt, const PanelGrid& panel) {
  int mismatches = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kPanelCols; ++c) {
      const Cell& want = panel.At(r, c);
      const test::VtCell& got = vt.At(r, kScreenCols + c);
      if (got.cp != Cp437CodePoint(want.ch) || got.fg != (want.attr & 15) ||
          got.bg != (want.attr >> 4)) {
        if (++mismatches <= 3) ADD_FAILURE() << "panel cell " << r << "," << c;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

void ExpectBlankFrom(const Vt& vt, int first_col) {
  for (int r = 1; r <= vt.rows(); ++r) {
    for (int c = first_col; c <= vt.cols(); ++c) {
      const test::VtCell& got = vt.At(r, c);
      if (got.cp != ' ' || got.bg != -1) {
        ADD_FAILURE() << "cell " << r << "," << c << " is not the terminal's blank";
        return;
      }
    }
  }
}

struct Window {
  const char* name;
  int cols;
  bool side_margins;
  bool panel_fits;
};

const Window kWindows[] = {
    {"exactly the page", kScreenCols, false, false},
    {"one column too narrow for the panel", kPanelRight - 1, false, false},
    {"room for the panel, side margins", 120, true, true},
    {"room for the panel, no side margins", 120, false, true},
    {"just the panel, side margins", kPanelRight, true, true},
    {"just the panel, no side margins", kPanelRight, false, true},
    {"much wider, no side margins", 200, false, true},
};

struct Script {
  const char* name;
  KeyList keys;
};

const Script kScripts[] = {
    {"lines down and up", Repeat(keys::Down, 5) + Repeat(keys::Up, 5)},
    {"bytes right and left", Repeat(keys::Right, 20) + Repeat(keys::Left, 20)},
    {"pages", KeyList{keys::PgDn, keys::PgDn, keys::PgUp, keys::End, keys::Home}},
    {"edit mode", KeyList{"e", "4", "1", keys::Down, keys::Tab, "x", "y", keys::Enter, keys::Down}},
    {"the help and back", KeyList{keys::F1, "z", keys::Down}},
    {"a search and its hit", KeyList{"A", "n", "e", "e", "d", "l", "e", keys::Enter, "z"}},
    {"an address typed", KeyList{"i", "1", "2", "3", keys::Enter, "q", keys::Down}},
};

// Paints every frame of a script into a model of the window, and checks after
// each one what a user would see.
std::vector<Vt> PaintFrames(const std::vector<Frame>& frames, const Window& w, bool& scrolled) {
  Painter painter({true, false, {{kPageFirstRow, kPageLastRow}}, w.side_margins});
  painter.SetWindowWidth(w.cols);
  Vt vt(w.cols, kTallRows);
  vt.has_side_margins = w.side_margins;
  vt.FillWith('x');  // what the shell left: the first paint erases it
  std::vector<Vt> shown;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "present " << i);
    const std::string out = painter.Paint(frames[i].View());
    scrolled = scrolled ||
               out.find(
                   "\x1b"
                   "D") != std::string::npos ||
               out.find("\x1bM") != std::string::npos;
    vt.Feed(out);
    if (i == 0) vt.Fence(w.panel_fits ? kPanelRight : kScreenCols);
    ExpectShows(vt, frames[i].grid);
    if (w.panel_fits) ExpectShowsPanel(vt, frames[i].panel);
    if (!w.panel_fits) ExpectBlankFrom(vt, kScreenCols + 1);
    for (int r = kScreenRows + 1; r <= kTallRows; ++r) {
      EXPECT_EQ(vt.RowText(r), std::string(static_cast<size_t>(w.cols), ' ')) << "row " << r;
    }
    if (testing::Test::HasFailure()) break;
    shown.push_back(vt);
  }
  return shown;
}

TEST(PanelPaintTest, ThePageIsTheSameInEveryWindowAndNothingRightOfItChanges) {
  for (const Script& script : kScripts) {
    SCOPED_TRACE(script.name);
    const std::vector<Frame> frames = SessionFrames(script.keys);
    std::vector<Vt> narrow;
    for (const Window& w : kWindows) {
      SCOPED_TRACE(w.name);
      bool scrolled = false;
      const std::vector<Vt> shown = PaintFrames(frames, w, scrolled);
      if (w.side_margins && std::string_view(script.name) == "lines down and up") {
        EXPECT_TRUE(scrolled) << "side margins let the terminal scroll the page";
      }
      if (narrow.empty()) {
        narrow = shown;
        continue;
      }
      // The page's cells as the 80-column window shows them.
      ASSERT_EQ(shown.size(), narrow.size());
      for (size_t i = 0; i < shown.size(); ++i) {
        for (int r = 1; r <= kScreenRows; ++r) {
          for (int c = 1; c <= kScreenCols; ++c) {
            const test::VtCell &a = shown[i].At(r, c), &b = narrow[i].At(r, c);
            ASSERT_TRUE(a.cp == b.cp && a.fg == b.fg && a.bg == b.bg)
                << "present " << i << " cell " << r << "," << c;
          }
        }
      }
    }
  }
}

// A key sends only the panel cells that changed: a Down changes the
// position's digits and the values, not the labels or the bars.
TEST(PanelPaintTest, AKeySendsOnlyThePanelCellsThatChanged) {
  const std::vector<Frame> frames = SessionFrames({keys::Down, "z"});
  // The presents before and after the Down: the first pair whose panels differ.
  size_t after = 1;
  while (after < frames.size() && frames[after].panel == frames[after - 1].panel) ++after;
  ASSERT_LT(after, frames.size());
  const Frame& before = frames[after - 1];
  const Frame& now = frames[after];
  Painter painter({true, false, {{kPageFirstRow, kPageLastRow}}, true});
  painter.SetWindowWidth(120);
  Vt vt(120, kScreenRows);
  vt.has_side_margins = true;
  vt.Feed(painter.Paint(before.View()));
  vt.Fence(kPanelRight);
  const std::string out = painter.Paint(now.View());
  vt.Feed(out);
  EXPECT_TRUE(vt.errors.empty()) << vt.errors.front();
  ExpectShowsPanel(vt, now.panel);
  EXPECT_EQ(out.find("Inspecteur"), std::string::npos) << "the title stays";
  EXPECT_EQ(out.find("Positie"), std::string::npos) << "the labels stay";
  EXPECT_EQ(out.find("pauze"), std::string::npos) << "the key bar stays";
  int changed = 0;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kPanelCols; ++c) changed += !(before.panel.At(r, c) == now.panel.At(r, c));
  // The page's scroll and its new row, and then each changed panel cell at
  // most a move (8 bytes), a colour (6) and its glyph (3).
  const size_t page_bytes = 40 + 80 * 4;
  EXPECT_LE(out.size(), page_bytes + static_cast<size_t>(changed) * 17)
      << changed << " panel cells changed";
}

// With side margins the scroll is held to the page's columns, and the margins
// go again in the same write.
TEST(PanelPaintTest, SideMarginsHoldTheScrollToThePage) {
  Grid g;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) g.At(r, c) = {static_cast<uint8_t>('A' + r % 26), 23};
  PanelGrid panel;
  panel.Fill({'p', 23});
  Painter painter({true, false, {{kPageFirstRow, kPageLastRow}}, true});
  painter.SetWindowWidth(120);
  painter.Paint(ScreenView{g, 1, 1, false, &panel});
  Grid next = g;
  next.MoveRows(kPageFirstRow + 1, kPageLastRow, kPageFirstRow);
  std::ranges::fill(next.Row(kPageLastRow), Cell{'n', 23});
  const std::string out = painter.Paint(ScreenView{next, 1, 1, false, &panel});
  EXPECT_EQ(out,
            "\x1b[?69h\x1b[1;80s\x1b[4;35r\x1b[35;1H\x1b"
            "D\x1b[r\x1b[?69l\x1b[35;1H" +
                std::string(kScreenCols, 'n'));
}

// Without side margins the freed row is filled in the terminal's own colours,
// as the rest of a wide window is: no strip of the page's blue right of it.
TEST(PanelPaintTest, WithoutSideMarginsTheFreedRowTakesTheTerminalsColours) {
  Grid g;
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenCols; ++c) g.At(r, c) = {static_cast<uint8_t>('A' + r % 26), 23};
  Painter painter({true, false, {{kPageFirstRow, kPageLastRow}}, false});
  painter.SetWindowWidth(100);
  Vt vt(100, kScreenRows);
  vt.Feed(painter.Paint(View(g)));
  vt.Fence(kScreenCols);
  Grid next = g;
  next.MoveRows(kPageFirstRow, kPageLastRow - 1, kPageFirstRow + 1);
  std::ranges::fill(next.Row(kPageFirstRow), Cell{'n', 23});
  const std::string out = painter.Paint(View(next));
  vt.Feed(out);
  EXPECT_NE(out.find("\x1b[0m\x1b[4;35r"), std::string::npos) << test::Show(out);
  EXPECT_TRUE(vt.errors.empty()) << vt.errors.front();
  ExpectShows(vt, next);
}

// A window that loses the room for the panel shows none of it after the
// resize, and the page whole.
TEST(PanelPaintTest, AResizeLeavesNothingOfThePanelWhereItNoLongerFits) {
  const std::vector<Frame> frames = SessionFrames({keys::Down});
  test::Pty pty(120, kTallRows);
  TerminalConsole console(test::OptionsFor(pty));
  const TerminalOutcome started = console.Start();
  ASSERT_TRUE(started) << static_cast<int>(started.error().step) << " " << started.error().error;
  console.Present(frames.back().View());
  Vt wide(120, kTallRows);
  wide.Feed(pty.Take());
  ExpectShowsPanel(wide, frames.back().panel);

  pty.Resize(100, kTallRows);
  raise(SIGWINCH);
  std::vector<KeyEvent> keys;
  EXPECT_TRUE(console.Poll(keys, 100));
  console.Present(frames.back().View());
  Vt narrow(100, kTallRows);
  narrow.FillWith('x');  // whatever the terminal made of the old rows
  narrow.Feed(pty.Take());
  ExpectShows(narrow, frames.back().grid);
  ExpectBlankFrom(narrow, kScreenCols + 1);
  console.Stop();
}

// The terminal's answer about side margins decides how the page scrolls: held
// to its columns where it has them, never where it does not say so.
TEST(PanelPaintTest, TheTerminalsAnswerTurnsSideMarginsOn) {
  const std::vector<Frame> frames = SessionFrames({keys::Down, "z"});
  size_t after = 1;
  while (after < frames.size() && frames[after].grid == frames[after - 1].grid) ++after;
  ASSERT_LT(after, frames.size());
  struct Case {
    const char* name;
    std::string answer;
    bool margins;
  };
  const Case cases[] = {
      {"has them", "\x1b[?69;2$y\x1b[?62;22c", true},
      {"knows no such mode", "\x1b[?69;0$y\x1b[?62;22c", false},
      {"does not answer", "\x1b[?62;22c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Pty pty(120, kScreenRows);
    pty.AnswerQueriesWith(c.answer);
    TerminalOptions o = test::OptionsFor(pty);
    o.reply_wait_seconds = 5;  // the answer ends the wait long before
    TerminalConsole console(o);
    ASSERT_TRUE(console.Start());
    console.Present(frames[after - 1].View());
    pty.Take();
    console.Present(frames[after].View());
    const std::string out = pty.Take();
    EXPECT_EQ(out.find("\x1b[?69h\x1b[1;80s") != std::string::npos, c.margins) << test::Show(out);
    console.Stop();
  }
}

TEST(PanelPaintTest, ThePanelNeedsItsWholeWidth) {
  for (const int cols : {kScreenCols, kPanelRight - 1, kPanelRight, 160}) {
    Painter painter;
    painter.SetWindowWidth(cols);
    Grid g;
    PanelGrid panel;
    painter.Paint(ScreenView{g, 1, 1, false, &panel});
    EXPECT_EQ(painter.PanelShown(), cols >= kPanelRight) << cols;
  }
}

}  // namespace
}  // namespace he
