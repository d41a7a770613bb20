// The screen's 80 x 43 cells, addressed 1-based as the screen is: the one grid
// the text screen writes, the painter compares with what the terminal shows,
// and the tests read.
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

class Grid {
 public:
  using RowCells = std::span<Cell, kScreenCols>;
  using ConstRowCells = std::span<const Cell, kScreenCols>;

  Cell& At(int row, int col) { return cells_[Index(row, col)]; }
  const Cell& At(int row, int col) const { return cells_[Index(row, col)]; }
  RowCells Row(int row) { return RowCells(&cells_[Index(row, 1)], kScreenCols); }
  ConstRowCells Row(int row) const { return ConstRowCells(&cells_[Index(row, 1)], kScreenCols); }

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

  bool operator==(const Grid&) const = default;

 private:
  static constexpr size_t kCells = static_cast<size_t>(kScreenRows) * kScreenCols;
  static constexpr size_t Index(int row, int col) {
    return static_cast<size_t>(row - 1) * kScreenCols + static_cast<size_t>(col - 1);
  }
  // Row `row`'s first cell; kScreenRows + 1 is the end of the grid.
  std::array<Cell, kCells>::iterator RowStart(int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>(Index(row, 1));
  }

  std::array<Cell, kCells> cells_{};
};

}  // namespace he
