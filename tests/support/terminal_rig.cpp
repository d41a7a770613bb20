#include "support/terminal_rig.h"

#include <gtest/gtest.h>

#include <random>

#include "editor/console_policy.h"
#include "editor/screen_layout.h"
#include "screen/cp437.h"
#include "terminal/signals.h"

namespace he::test {

Grid UniformGrid(uint8_t ch, uint8_t attr) {
  Grid g;
  g.Fill(Cell{ch, attr});
  return g;
}

Grid RandomGrid(uint32_t seed) {
  constexpr int kCells = kScreenRows * kScreenCols;
  std::mt19937 rng(seed);
  Grid g;
  for (int i = 0; i < kCells; ++i) {
    Cell& cell = g.cells()[i];
    cell.ch = static_cast<uint8_t>(i < 256 ? i : rng());  // every byte value at least once
    cell.attr = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : kAttrInFile);
  }
  return g;
}

ScreenView View(const Grid& g, int row, int col, bool visible) {
  return ScreenView{g, row, col, visible};
}

void ExpectShows(const Vt& vt, const Grid& g, bool utf8) {
  ASSERT_TRUE(vt.errors.empty()) << vt.errors.front();
  int mismatches = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& want = g.At(r, c);
      const VtCell& got = vt.At(r, c);
      const char32_t cp = utf8 ? Cp437CodePoint(want.ch) : Cp437Ascii(want.ch);
      if (got.cp != cp || got.fg != (want.attr & 15) || got.bg != (want.attr >> 4)) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << "cell " << r << "," << c << ": byte " << int(want.ch) << " attr "
                        << int(want.attr) << " shown as U+" << std::hex
                        << static_cast<uint32_t>(got.cp) << std::dec << " " << got.fg << " on "
                        << got.bg;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TerminalOptions OptionsFor(const Pty& pty, bool true_colour, bool utf8) {
  TerminalOptions o;
  o.in_fd = o.out_fd = pty.slave();
  o.true_colour = true_colour;
  o.utf8 = utf8;
  o.reply_wait_seconds = 0;
  o.resize_wait_seconds = 0;
  // As the program sets them up.
  o.scroll_bands = {{kPageFirstRow, kPageLastRow}};
  o.on_interrupt = [] { RequestTermination(kCtrlCEndsAs); };
  o.too_small_notice = TooSmallNotice;
  return o;
}

Rig::Rig(bool true_colour, bool utf8, int cols, int rows)
    : pty(cols, rows), console(OptionsFor(pty, true_colour, utf8)) {
  const TerminalOutcome started = console.Start();
  const TerminalError& error = started.error();
  EXPECT_TRUE(started) << static_cast<int>(error.step) << " " << error.error;
  vt.Feed(pty.Take());
}

std::string Rig::Present(const Grid& g, int row, int col, bool visible) {
  console.Present(View(g, row, col, visible));
  std::string out = pty.Take();
  vt.Feed(out);
  return out;
}

}  // namespace he::test
