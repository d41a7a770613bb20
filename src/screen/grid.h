// The screen's 80 x 43 cells, addressed 1-based as the screen is: the one grid
// the text screen writes, the painter compares with what the terminal shows,
// and the tests read. The inspector beside the page has cells of the same
// kind in a grid of its own, so that no read-back of the page can reach them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "screen/screen_map.h"

namespace he {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

template <int Cols, int Rows>
class CellGrid {
 public:
  static constexpr int kCols = Cols;
  static constexpr int kRows = Rows;
  using RowCells = std::span<Cell, Cols>;
  using ConstRowCells = std::span<const Cell, Cols>;

  Cell& At(int row, int col) { return cells_[Index(row, col)]; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }
  RowCells Row(int row) { return RowCells(&cells_[Index(row, 1)], Cols); }
  ConstRowCells Row(int row) const { return ConstRowCells(&cells_[Index(row, 1)], Cols); }

  void Fill(Cell cell) { cells_.fill(cell); }
  void FillRows(int first, int last, Cell cell) {
    std::fill(RowStart(first), RowStart(last + 1), cell);
  }
  // Rows first..last copied to begin at row `to`, as a scroll moves them; the
  // two ranges may overlap.
  void MoveRows(int first, int last, int to) {
    if (to <= first) {
      std::copy(RowStart(first), RowStart(last + 1), RowStart(to));
    } else {
      std::copy_backward(RowStart(first), RowStart(last + 1), RowStart(to + last - first + 1));
    }
  }

  // Every cell, row by row.
  std::span<const Cell> cells() const { return cells_; }
  std::span<Cell> cells() { return cells_; }

  bool operator==(const CellGrid&) const = default;

 private:
  static constexpr size_t kCells = static_cast<size_t>(Rows) * Cols;
  static constexpr size_t Index(int row, int col) {
    return static_cast<size_t>(row - 1) * Cols + static_cast<size_t>(col - 1);
  }
  // Row `row`'s first cell; Rows + 1 is the end of the grid.
  typename std::array<Cell, kCells>::iterator RowStart(int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  }

  std::array<Cell, kCells> cells_{};
};

using Grid = CellGrid<kScreenCols, kScreenRows>;

// The inspector: columns 81 to 80 + kPanelCols of a window wide enough, beside
// the page's 43 rows. Its first column stays blank as a gap.
inline constexpr int kPanelCols = 36;
using PanelGrid = CellGrid<kPanelCols, kScreenRows>;

}  // namespace he
