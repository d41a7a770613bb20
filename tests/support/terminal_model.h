// A terminal model that understands exactly what the console may send: it
// draws glyphs and colours into cells, follows the cursor, autowrap, the
// scroll region and (where it is told it has them) side margins, and lists
// everything else it saw as an error. A fence makes it list every change to
// a cell right of a column, as a window wider than the editor's cells shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_map.h"

namespace he::test {

struct VtCell {
  char32_t cp = ' ';
  int fg = -1, bg = -1;
};

class Vt {
 public:
  Vt(int cols = kScreenCols, int rows = kScreenRows);

  void Feed(std::string_view s);
  // From now on, a cell right of column `col` that differs at the end of a
  // feed from what it shows now is an error. 0: no fence.
  void Fence(int col);
  // Every cell the same character in the terminal's own colours: what another
  // program left on the screen.
  void FillWith(char32_t cp);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  const VtCell& At(int row, int col) const { return cells_[(row - 1) * cols_ + col - 1]; }
  std::string RowText(int row) const;

  std::vector<std::string> errors;
  std::vector<std::string> sequences;  // every escape sequence, in order
  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = true;
  bool autowrap = true;
  int glyphs = 0;
  int glyphs_before_autowrap_off = 0;
  // The terminal has DECLRMM and DECSLRM (xterm); otherwise it ignores the
  // mode and a CSI s is no margin.
  bool has_side_margins = false;
  bool side_margin_mode = false;

 private:
  size_t Step(std::string_view s, size_t i);
  size_t Glyph(std::string_view s, size_t i);
  size_t Escape(std::string_view s, size_t i);
  void Csi(const std::string& p, char final_byte);
  void Sgr(const std::vector<int>& n);
  VtCell& Cell(int r, int c) { return cells_[(r - 1) * cols_ + c - 1]; }
  void ScrollRegion(bool up);
  void EraseInRow(int from, int to);
  void CheckFence();
  void Index();
  void ReverseIndex();

  int cols_, rows_;
  std::vector<VtCell> cells_;
  int fg_ = -1, bg_ = -1;
  int top_ = 1, bottom_;
  int left_ = 1, right_;
  int fence_col_ = 0;
  std::vector<VtCell> fenced_;  // the cells right of the fence as they must stay
};

}  // namespace he::test
