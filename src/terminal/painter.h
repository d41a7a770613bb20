// The painter: what the terminal shows, and the wanted grid, in; the bytes that
// bring the one to the other out. Pure: it writes nothing and reads no
// terminal, so tables of grid changes and expected bytes test it whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen/console.h"
#include "screen/screen_map.h"

namespace he {

// Rows first..last (1-based) that move together, such as a page of lines: when
// they moved by one row the terminal scrolls them and only the new row is sent.
struct RowBand {
  int first = 1;
  int last = kScreenRows;
};

struct PainterOptions {
  bool utf8 = true;          // glyphs as UTF-8; otherwise ASCII stand-ins
  bool true_colour = false;  // exact PC colours as 24-bit colour; otherwise the 16 ANSI ones
  std::vector<RowBand> scroll_bands;
  // The terminal keeps a scroll within left and right margins (DECLRMM);
  // otherwise a scroll moves the whole width of its rows.
  bool side_margins = false;
};

class Painter {
 public:
  explicit Painter(PainterOptions options = {});

  // Takes `view` (every cell and the cursor) as what the terminal should show:
  // the one copy of the grid a present makes.
  void Take(const ScreenView& view);
  // The bytes that change what was painted before into the view last taken; a
  // whole paint, setup and erase first, after Forget.
  std::string Paint();
  std::string Paint(const ScreenView& view) {
    Take(view);
    return Paint();
  }
  // `text` in place of the grid on a terminal of cols x rows: each of its lines
  // broken at spaces to the width. Empty while the same notice is up.
  std::string PaintNotice(std::string_view text, int cols, int rows);
  // The terminal's content is not known any more (a resize, a continue).
  void Forget();
  // Other options, for a terminal learnt about only now; the view taken stays.
  void Configure(PainterOptions options);
  // The window's width in cells: the inspector beside the page is shown when
  // it fits. A change forgets what the terminal shows.
  void SetWindowWidth(int cols);
  // Whether the terminal keeps scrolls within side margins, learnt from its
  // answer at any time; what it shows stays known.
  void SetSideMargins(bool margins) { options_.side_margins = margins; }
  bool PanelShown() const { return panel_shown_; }

 private:
  std::string PaintPass(bool may_scroll);
  bool ScrollDragsPanel() const;
  void PaintWhole(std::string& buf);
  void PaintScrolls(std::string& buf);
  void PaintScroll(std::string& buf, const RowBand& band);
  std::optional<bool> ScrollWorthIt(const RowBand& band) const;
  void SendScroll(std::string& buf, const RowBand& band, bool up);
  bool BandKnown(const RowBand& band) const;
  bool RowsEqual(int wanted_row, int sent_row) const;
  void ShiftSentRows(const RowBand& band, bool up);
  void PaintRow(std::string& buf, int row);
  void PaintPanelRow(std::string& buf, int row);
  void PaintCell(std::string& buf, int row, int col);
  // A cell of the canvas: the page in columns 1..80, the panel right of it.
  const Cell& WantedAt(int row, int col) const;
  Cell& SentAt(int row, int col);
  void MoveTo(std::string& buf, int row, int col);
  bool RewriteGap(std::string& buf, int row, int col);
  void AppendGlyph(std::string& buf, uint8_t ch) const;
  void SetAttr(std::string& buf, uint8_t attr);
  void AppendColourParam(std::string& buf, int colour, bool background) const;
  void PaintCursor(std::string& buf);

  PainterOptions options_;
  // What the grid should look like, and what the terminal is known to show.
  Grid wanted_;
  Grid sent_;
  PanelGrid wanted_panel_;
  PanelGrid sent_panel_;
  bool panel_taken_ = false;  // the view came with a panel
  bool panel_shown_ = false;  // ... and the window has room for it
  int window_cols_ = kScreenCols;
  int wanted_cursor_row_ = 1, wanted_cursor_col_ = 1;
  bool wanted_cursor_visible_ = false;
  std::array<bool, kScreenRows> row_unknown_{};  // the terminal's row content is not known
  std::array<bool, kScreenRows> panel_row_unknown_{};
  bool whole_needed_ = true;  // the next paint starts from an erased display
  bool notice_shown_ = false;
  // The terminal's own state as far as it is known (0 or -1: unknown).
  int term_row_ = 0, term_col_ = 0;
  int term_attr_ = -1;
  int term_cursor_visible_ = -1;
};

// The notice's lines: each line of `text` broken at spaces to at most `width`.
std::vector<std::string> WrapNotice(std::string_view text, int width);

}  // namespace he
