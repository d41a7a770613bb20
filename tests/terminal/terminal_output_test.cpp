// The terminal console on a pseudo-terminal: the bytes it sends for a grid,
// read back through a small terminal model, and the way it reads keys and
// follows resizes. Putting the terminal back is terminal_restore_test.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <optional>

#include "editor/screen_layout.h"
#include "screen/cp437.h"
#include "screen/keys.h"
#include "screen/screen_map.h"
#include "support/pty.h"
#include "support/terminal_model.h"
#include "support/terminal_rig.h"
#include "terminal/terminal_console.h"

namespace he {
namespace {

using test::ExpectShows;
using test::OptionsFor;
using test::Pty;
using test::RandomGrid;
using test::Rig;
using test::UniformGrid;
using test::View;
using test::Vt;

constexpr int kCells = kScreenRows * kScreenCols;

// --- output ---

TEST(TerminalOutputTest, FullPaintShowsEveryByteAndColour) {
  struct Mode {
    bool true_colour, utf8;
  };
  for (const Mode m : {Mode{false, true}, Mode{true, true}, Mode{false, false}}) {
    SCOPED_TRACE(testing::Message() << "true colour " << m.true_colour << " utf8 " << m.utf8);
    Rig rig(m.true_colour, m.utf8);
    const Grid g = RandomGrid(7);
    rig.Present(g);
    ExpectShows(rig.vt, g, m.utf8);
    EXPECT_FALSE(rig.vt.cursor_visible);
    EXPECT_EQ(rig.vt.glyphs_before_autowrap_off, 0);
  }
}

// The grid holds file bytes: none of them may reach the terminal as a control
// byte, in either glyph mode.
TEST(TerminalOutputTest, NoGridByteIsSentAsAControl) {
  for (bool utf8 : {true, false}) {
    Rig rig(false, utf8);
    Grid g = UniformGrid();
    for (int i = 0; i < kCells; ++i) g.cells()[i].ch = static_cast<uint8_t>(i % 256);
    const std::string out = rig.Present(g);
    std::string text;  // the output without the console's own sequences
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != '\x1b') {
        text += out[i];
        continue;
      }
      ASSERT_EQ(out[i + 1], '[') << "only CSI sequences draw";
      i += 2;
      while (static_cast<unsigned char>(out[i]) < 0x40) ++i;
    }
    for (unsigned char b : text) {
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "byte " << int(b);
      if (!utf8) {
        EXPECT_LT(b, 0x7f);
      }
    }
    ExpectShows(rig.vt, g, utf8);
  }
}

TEST(TerminalOutputTest, GlyphsOfTellingBytes) {
  struct Case {
    uint8_t byte;
    const char* utf8;
    char ascii;
  };
  const Case cases[] = {
      {0x00, " ", ' '},      {0x01, "\u263A", '.'}, {0x1B, "\u2190", '.'}, {0x41, "A", 'A'},
      {0x7F, "\u2302", '.'}, {0x82, "\u00E9", '.'}, {0x9B, "\u00A2", '.'}, {0xB3, "\u2502", '|'},
      {0xC4, "\u2500", '-'}, {0xC5, "\u253C", '+'}, {0xDB, "\u2588", '#'}, {0xFF, "\u00A0", ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437Utf8(c.byte), c.utf8) << int(c.byte);
    EXPECT_EQ(Cp437Ascii(c.byte), c.ascii) << int(c.byte);
  }
}

TEST(TerminalOutputTest, ColoursMapToAnsiAndToThePcPalette) {
  struct Case {
    uint8_t attr;
    const char* sixteen;
    const char* true_colour;
  };
  const Case cases[] = {
      {Attr(kLightGrey, kBlue), "\x1b[0;37;44m", "\x1b[0;38;2;170;170;170;48;2;0;0;170m"},
      {Attr(kRed, kCyan), "\x1b[0;31;46m", "\x1b[0;38;2;170;0;0;48;2;0;170;170m"},
      {Attr(kBrown, kBlack), "\x1b[0;33;40m", "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {Attr(kLightBlue, kLightRed), "\x1b[0;94;101m", "\x1b[0;38;2;85;85;255;48;2;255;85;85m"},
      {Attr(kWhite, kMagenta), "\x1b[0;97;45m", "\x1b[0;38;2;255;255;255;48;2;170;0;170m"},
      {Attr(kYellow, kDarkGrey), "\x1b[0;93;100m", "\x1b[0;38;2;255;255;85;48;2;85;85;85m"},
  };
  for (const Case& c : cases) {
    for (bool tc : {false, true}) {
      Rig rig(tc);
      const std::string out = rig.Present(UniformGrid('x', c.attr));
      EXPECT_NE(out.find(tc ? c.true_colour : c.sixteen), std::string::npos)
          << "attr " << int(c.attr) << " true colour " << tc;
    }
  }
}

// After the first paint only changed cells go out, with the shortest moves.
TEST(TerminalOutputTest, UpdatesSendOnlyTheDifference) {
  struct Change {
    int row, col;
    uint8_t ch, attr;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing changed", {}, ""},
      {"one cell", {{10, 20, 'A', kAttrInFile}}, "\x1b[10;20HA"},
      {"a run", {{5, 1, 'a', kAttrInFile}, {5, 2, 'b', kAttrInFile}}, "\x1b[5;1Hab"},
      {"a one-cell gap is written again",
       {{7, 10, 'A', kAttrInFile}, {7, 12, 'B', kAttrInFile}},
       "\x1b[7;10HA.B"},
      {"a wider gap is jumped",
       {{7, 10, 'A', kAttrInFile}, {7, 16, 'B', kAttrInFile}},
       "\x1b[7;10HA\x1b[5CB"},
      {"foreground only", {{4, 15, '.', kAttrBeyondEnd}}, "\x1b[4;15H\x1b[90m."},
      {"background only", {{4, 15, '.', Attr(kLightGrey, kRed)}}, "\x1b[4;15H\x1b[41m."},
      {"back to the old colours",
       {{4, 15, 'x', kAttrBeyondEnd}, {4, 16, 'y', kAttrInFile}},
       "\x1b[4;15H\x1b[90mx\x1b[37my"},
      {"bottom-right cell", {{43, 80, 'Z', kAttrInFile}}, "\x1b[43;80HZ"},
  };
  for (const Case& c : cases) {
    Rig rig;
    Grid g = UniformGrid('.');
    rig.Present(g);
    for (const Change& ch : c.changes) g.At(ch.row, ch.col) = {ch.ch, ch.attr};
    EXPECT_EQ(rig.Present(g), c.expected) << c.name;
    ExpectShows(rig.vt, g);
  }
}

TEST(TerminalOutputTest, CursorIsPlacedAndShownLast) {
  Rig rig;
  Grid g = UniformGrid();
  rig.Present(g);
  g.At(2, 2).ch = 'q';
  EXPECT_EQ(rig.Present(g, 40, 50, true), "\x1b[2;2Hq\x1b[40;50H\x1b[?25h");
  EXPECT_TRUE(rig.vt.cursor_visible);
  EXPECT_EQ(rig.Present(g, 40, 50, true), "");
  EXPECT_EQ(rig.Present(g, 40, 50, false), "\x1b[?25l");
  EXPECT_FALSE(rig.vt.cursor_visible);
}

// A page moved by one line costs a scroll of the page rows and one new row.
TEST(TerminalOutputTest, PageMovedByOneRowScrolls) {
  for (bool down_key : {true, false}) {
    Rig rig;
    Grid g = RandomGrid(3);
    rig.Present(g);
    Grid next = g;
    const int from = down_key ? kPageFirstRow + 1 : kPageFirstRow;
    const int to = down_key ? kPageFirstRow : kPageFirstRow + 1;
    next.MoveRows(from, from + kPageLines - 2, to);
    const int new_row = down_key ? kPageLastRow : kPageFirstRow;
    for (int c = 1; c <= kScreenCols; ++c)
      next.At(new_row, c) = {static_cast<uint8_t>('0' + c % 10), kAttrInFile};
    const std::string out = rig.Present(next);
    EXPECT_NE(out.find("\x1b[4;35r"), std::string::npos);
    EXPECT_NE(out.find(down_key ? "\x1b[35;1H\x1b"
                                  "D"
                                : "\x1b[4;1H\x1bM"),
              std::string::npos);
    EXPECT_LT(out.size(), 400u) << "about one row of output";
    ExpectShows(rig.vt, next);
  }
}

TEST(TerminalOutputTest, TooSmallWindowShowsANoticeUntilResized) {
  Rig rig(false, true, 60, 20);
  const Grid g = RandomGrid(5);
  rig.Present(g);
  const auto& seqs = rig.vt.sequences;
  EXPECT_NE(std::find(seqs.begin(), seqs.end(), "\x1b[8;43;80t"), seqs.end());
  std::string notice;
  for (int row = 1; row <= 3; ++row) notice += rig.vt.RowText(row) + "\n";
  EXPECT_NE(notice.find("Het venster is te klein: minstens 80 x 43 nodig (nu 60 x 20)"),
            std::string::npos)
      << notice;

  rig.pty.Resize(100, 50);
  raise(SIGWINCH);
  std::vector<KeyEvent> keys;
  EXPECT_TRUE(rig.console.Poll(keys, 0));
  Vt big(100, 50);
  big.Feed(rig.pty.Take());
  ASSERT_TRUE(big.errors.empty()) << big.errors.front();
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell& want = g.At(row, col);
      ASSERT_EQ(static_cast<uint32_t>(big.At(row, col).cp),
                static_cast<uint32_t>(Cp437CodePoint(want.ch)))
          << row << "," << col;
      ASSERT_EQ(big.At(row, col).bg, want.attr >> 4) << row << "," << col;
    }
  }
}

TEST(TerminalOutputTest, ResizeRedrawsEverything) {
  Rig rig;
  const Grid g = RandomGrid(11);
  rig.Present(g);
  raise(SIGWINCH);
  std::vector<KeyEvent> keys;
  rig.console.Poll(keys, 0);
  Vt fresh;
  fresh.Feed(rig.pty.Take());
  ExpectShows(fresh, g);
}

// A long search refreshes without waiting for a key: a resize meanwhile is
// followed by that refresh, not only by the next key wait.
TEST(TerminalOutputTest, ResizeIsFollowedWithoutAKeyWait) {
  Rig rig;
  const Grid g = RandomGrid(13);
  rig.Present(g);
  rig.pty.Resize(60, 20);
  raise(SIGWINCH);
  const std::string small = rig.Present(RandomGrid(14));
  EXPECT_NE(small.find("Het venster is te klein"), std::string::npos) << "notice on the refresh";

  rig.pty.Resize(kScreenCols, kScreenRows);
  raise(SIGWINCH);
  rig.console.Present(View(g));
  Vt fresh;
  fresh.Feed(rig.pty.Take());
  ExpectShows(fresh, g);
}

// --- keys ---

TEST(TerminalInputTest, TypedBytesBecomeKeys) {
  Rig rig;
  rig.pty.Type("a\x1b[6~\x1bOP\x7f\xc3\xa9");
  std::vector<KeyEvent> keys;
  while (keys.size() < 5) ASSERT_TRUE(rig.console.Poll(keys, 1000));
  std::vector<std::string> got;
  for (auto& k : keys) got.push_back(k.text);
  EXPECT_EQ(got, (std::vector<std::string>{"a", keys::PgDn, keys::F1, keys::Backspace, "\x82"}));
}

TEST(TerminalInputTest, LoneEscapeArrivesAfterItsTimeout) {
  Rig rig;
  rig.pty.Type("\x1b");
  std::vector<KeyEvent> keys;
  ASSERT_TRUE(rig.console.Poll(keys, -1));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].text, keys::Escape);
}

TEST(TerminalInputTest, QuietPollReturnsWithoutKeys) {
  Rig rig;
  std::vector<KeyEvent> keys;
  EXPECT_TRUE(rig.console.Poll(keys, 0));
  EXPECT_TRUE(rig.console.Poll(keys, 20));
  EXPECT_TRUE(keys.empty());
}

TEST(TerminalInputTest, HangUpEndsInput) {
  Rig rig;
  rig.pty.HangUp();
  std::vector<KeyEvent> keys;
  EXPECT_FALSE(rig.console.Poll(keys, -1));
  EXPECT_FALSE(rig.console.Poll(keys, -1));
}

TEST(TerminalInputTest, KeyboardProtocolIsUsedWhenTheTerminalAnswers) {
  struct Case {
    std::string reply;
    bool active;
  };
  const Case cases[] = {{"\x1b[?0u\x1b[?62;22c", true}, {"\x1b[?62;22c", false}};
  for (const Case& c : cases) {
    Pty pty;
    pty.AnswerQueriesWith(c.reply + "k");
    TerminalOptions o = OptionsFor(pty);
    o.reply_wait_seconds = 5;  // the answer ends the wait long before
    TerminalConsole console(o);
    const TerminalOutcome started = console.Start();
    ASSERT_TRUE(started);
    EXPECT_EQ(console.KeyboardProtocolActive(), c.active);
    std::vector<KeyEvent> keys;
    ASSERT_TRUE(console.Poll(keys, 1000));
    ASSERT_EQ(keys.size(), 1u) << "a key typed during the wait is kept";
    EXPECT_EQ(keys[0].text, "k");
    const std::string start = pty.Take();
    EXPECT_EQ(start.find("\x1b[>29u") != std::string::npos, c.active);
    console.Stop();
    EXPECT_EQ(pty.Take().find("\x1b[<u") != std::string::npos, c.active);
  }
}

// A terminal that answers late, or not at all: with the program's own wait
// the first frame goes out before any answer, keys are read the legacy way
// meanwhile, and an answer that comes later is still taken as at start.
TEST(TerminalInputTest, TheFirstFrameComesBeforeALateAnswerWhichStillCounts) {
  struct Case {
    const char* what;
    std::string late_answer;
    bool active;
  };
  const Case cases[] = {
      {"the protocol answered late", "\x1b[?0u\x1b[?62;22c", true},
      {"no protocol, answered late", "\x1b[?62;22c", false},
  };
  for (const Case& c : cases) {
    Pty pty;  // answers nothing by itself
    TerminalOptions o = OptionsFor(pty);
    o.reply_wait_seconds = TerminalOptions{}.reply_wait_seconds;  // as the program has it
    TerminalConsole console(o);
    ASSERT_TRUE(console.Start()) << c.what;
    const Grid frame = RandomGrid(25);
    console.Present(View(frame));
    Vt vt;
    const std::string before = pty.Take();
    vt.Feed(before);
    ExpectShows(vt, frame);
    EXPECT_NE(before.find("\x1b[?u"), std::string::npos) << c.what << ": the question went out";
    EXPECT_FALSE(console.KeyboardProtocolActive()) << c.what;
    std::vector<KeyEvent> keys;
    pty.Type("a");
    ASSERT_TRUE(console.Poll(keys, 1000)) << c.what;
    ASSERT_EQ(keys.size(), 1u) << c.what;
    EXPECT_EQ(keys[0].text, "a") << c.what << ": a key before the answer";
    keys.clear();
    pty.Type(c.late_answer + "k");
    ASSERT_TRUE(console.Poll(keys, 1000)) << c.what;
    ASSERT_EQ(keys.size(), 1u) << c.what << ": the answer is no key";
    EXPECT_EQ(keys[0].text, "k") << c.what;
    EXPECT_EQ(console.KeyboardProtocolActive(), c.active) << c.what;
    EXPECT_EQ(pty.Take().find("\x1b[>29u") != std::string::npos, c.active) << c.what;
    console.Stop();
    EXPECT_EQ(pty.Take().find("\x1b[<u") != std::string::npos, c.active) << c.what;
  }
}

// While the notice hides the screen, keys typed meanwhile are dropped, then
// and after the resize; only Ctrl+C and Escape act, and the notice says so.
TEST(TerminalInputTest, KeysUnderTheNoticeAreDropped) {
  Pty pty(60, 20);
  int interrupts = 0;
  TerminalOptions o = OptionsFor(pty);
  o.on_interrupt = [&interrupts] { ++interrupts; };
  TerminalConsole console(o);
  const TerminalOutcome started = console.Start();
  const TerminalError& error = started.error();
  ASSERT_TRUE(started) << static_cast<int>(error.step) << " " << error.error;
  console.Present(View(RandomGrid(9)));
  Vt small(60, 20);
  small.Feed(pty.Take());
  std::string notice;
  for (int row = 1; row <= 4; ++row) notice += small.RowText(row) + " ";
  EXPECT_NE(notice.find("alleen Esc (stoppen) en Ctrl+C"), std::string::npos) << notice;

  std::vector<KeyEvent> keys;
  auto texts = [&keys] {
    std::vector<std::string> t;
    for (const KeyEvent& k : keys) t.push_back(k.text);
    return t;
  };
  pty.Type("\x1b[6~\x1bOQJAv3\r");  // Page Down, F2 Shift-J Shift-A, v with a count
  EXPECT_TRUE(console.Poll(keys, 200));
  EXPECT_EQ(texts(), std::vector<std::string>{}) << "typed blind";
  pty.Type("\x03");
  EXPECT_TRUE(console.Poll(keys, 200));
  EXPECT_EQ(interrupts, 1) << "Ctrl+C acts under the notice";

  pty.Resize(kScreenCols, kScreenRows);
  raise(SIGWINCH);
  EXPECT_TRUE(console.Poll(keys, 100));
  EXPECT_EQ(texts(), std::vector<std::string>{}) << "nothing replayed after the resize";
  pty.Type("k");
  while (keys.empty()) ASSERT_TRUE(console.Poll(keys, 1000));
  EXPECT_EQ(texts(), std::vector<std::string>{"k"}) << "keys act again once the screen shows";

  keys.clear();
  pty.Resize(60, 20);
  raise(SIGWINCH);
  EXPECT_TRUE(console.Poll(keys, 100));
  pty.Type("\x1b");
  EXPECT_FALSE(console.Poll(keys, 1000)) << "Escape ends the input";
  EXPECT_FALSE(console.Poll(keys, 0));
  EXPECT_EQ(texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace he
