// What the terminal tests share: grids to present, the console's options as
// the program sets them up on a pseudo-terminal, a check that the terminal
// model shows a grid, and a console started on a fresh pseudo-terminal.
#pragma once

#include <cstdint>
#include <string>

#include "editor/screen_layout.h"
#include "screen/grid.h"
#include "screen/screen_map.h"
#include "support/pty.h"
#include "support/terminal_model.h"
#include "terminal/terminal_console.h"

namespace he::test {

// What the console writes on every way out: the scroll region, colours,
// autowrap and cursor put back, the cursor below the frame.
inline constexpr const char* kRestored = "\x1b[r\x1b[0m\x1b[?7h\x1b[?25h\x1b[43;1H\r\n";

// Every cell the same byte and attribute.
Grid UniformGrid(uint8_t ch = ' ', uint8_t attr = kAttrInFile);
// Every byte value at least once, attributes at random, from the seed.
Grid RandomGrid(uint32_t seed);
ScreenView View(const Grid& g, int row = 1, int col = 1, bool visible = false);
// Checks that the model shows the grid, glyph and colours, at the top left.
void ExpectShows(const Vt& vt, const Grid& g, bool utf8 = true);
TerminalOptions OptionsFor(const Pty& pty, bool true_colour = false, bool utf8 = true);

// A console started on a fresh pseudo-terminal, its start-up output taken.
struct Rig {
  explicit Rig(bool true_colour = false, bool utf8 = true, int cols = kScreenCols,
               int rows = kScreenRows);
  std::string Present(const Grid& g, int row = 1, int col = 1, bool visible = false);
  Pty pty;
  TerminalConsole console;
  Vt vt;
};

}  // namespace he::test
