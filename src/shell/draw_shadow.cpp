// The shadow of a box: the cells along its bottom and right edge keep their
// characters and turn dark grey on black.
#include <string>

#include "editor/commands.h"

namespace he {

namespace {

void Darken(TextScreen& s, int row, int col) {
  s.PlaceCursor(row, col);
  s.PrintCellChar(row, col);
}

}  // namespace

void DrawShadow(Editor& ed, int left, int bottom, int right, int top) {
  TextScreen& s = ed.screen;
  const int fg = s.Foreground();
  const int bg = s.Background();
  s.SetColours(kDarkGrey, kBlack);
  for (int col = left + 1; col <= right; ++col) Darken(s, bottom, col);
  for (int row = top + 1; row <= bottom; ++row) Darken(s, row, right);
  s.SetColours(fg, bg);
}

}  // namespace he
