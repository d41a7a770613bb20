// The grid moves rows as a scroll does: overlapping moves up and down keep
// every moved row whole and leave the rows outside the move alone.
#include "screen/grid.h"

#include <gtest/gtest.h>

namespace he {
namespace {

// Row r holds the letter 'A' + r in every cell.
Grid Lettered() {
  Grid g;
  for (int r = 1; r <= kScreenRows; ++r) g.FillRows(r, r, Cell{static_cast<uint8_t>('A' + r), 7});
  return g;
}

struct Move {
  const char* name;
  int first, last, to;
};

constexpr Move kMoves[] = {
    {"up by one, overlapping", 5, 35, 4},
    {"down by one, overlapping", 4, 34, 5},
    {"the whole screen up", 2, kScreenRows, 1},
    {"far down, apart", 1, 3, 40},
    {"onto itself", 10, 20, 10},
};

TEST(GridTest, MovedRowsArriveWholeAndTheRestStays) {
  for (const Move& m : kMoves) {
    const Grid before = Lettered();
    Grid g = before;
    g.MoveRows(m.first, m.last, m.to);
    const int to_last = m.to + m.last - m.first;
    for (int r = 1; r <= kScreenRows; ++r) {
      const bool moved_here = r >= m.to && r <= to_last;
      const int source = moved_here ? m.first + (r - m.to) : r;
      for (int c = 1; c <= kScreenCols; ++c)
        ASSERT_EQ(g.At(r, c), before.At(source, c)) << m.name << ": row " << r << " col " << c;
    }
  }
}

TEST(GridTest, RowsAreTheCellsOfTheirRow) {
  Grid g;
  g.At(3, 80) = Cell{'x', 1};
  g.At(4, 1) = Cell{'y', 2};
  EXPECT_EQ(g.Row(3).back(), (Cell{'x', 1}));
  EXPECT_EQ(g.Row(4).front(), (Cell{'y', 2}));
  EXPECT_EQ(&g.Row(4).front(), &g.cells()[3 * kScreenCols]);
}

}  // namespace
}  // namespace he
