// A terminal model that understands exactly what the console may send: it
// draws glyphs and colours into cells, follows the cursor, autowrap and the
// scroll region, and lists everything else it saw as an error.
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
  const VtCell& At(int row, int col) const { return cells_[(row - 1) * cols_ + col - 1]; }
  std::string RowText(int row) const;

  std::vector<std::string> errors;
  std::vector<std::string> sequences;  // every escape sequence, in order
  int cursor_row = 1, cursor_col = 1;
  bool cursor_visible = true;
  bool autowrap = true;
  int glyphs = 0;
  int glyphs_before_autowrap_off = 0;

 private:
  size_t Step(std::string_view s, size_t i);
  size_t Glyph(std::string_view s, size_t i);
  size_t Escape(std::string_view s, size_t i);
  void Csi(const std::string& p, char final_byte);
  void Sgr(const std::vector<int>& n);
  VtCell& Cell(int r, int c) { return cells_[(r - 1) * cols_ + c - 1]; }
  void ScrollRegion(bool up);
  void Index();
  void ReverseIndex();

  int cols_, rows_;
  std::vector<VtCell> cells_;
  int fg_ = -1, bg_ = -1;
  int top_ = 1, bottom_;
};

}  // namespace he::test
