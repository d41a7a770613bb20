// The changed-cell painter: only cells that differ from what the terminal is
// known to show go out, with the cheapest cursor moves and colour changes, and
// a band of rows that moved by one row is scrolled by the terminal itself.
#include "terminal/painter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "screen/cp437.h"
#include "terminal/sequences.h"

namespace he {
namespace {

// PC colour numbers in ANSI order: PC 1 is blue, ANSI 1 red, and so on.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
struct Rgb {
  int r, g, b;
};
constexpr Rgb kPcPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};
constexpr int kNoticeFirstRow = 1;

int DigitsOf(int n) {
  return n >= 10 ? 1 + DigitsOf(n / 10) : 1;
}

// A number's decimal digits appended, without a string of their own: a frame
// of the page has thousands of moves and colour changes.
void AppendNumber(std::string& buf, int n) {
  std::array<char, std::numeric_limits<int>::digits10 + 2> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  buf.append(digits.data(), end);
}

// CSI row;col H: an absolute position.
void AppendPosition(std::string& buf, int row, int col) {
  buf += "\x1b[";
  AppendNumber(buf, row);
  buf += ';';
  AppendNumber(buf, col);
  buf += 'H';
}

// Every byte's glyph, looked up once: the painter asks for two per cell. The
// code page's own table is constant, so these are ready before main.
const std::array<std::string_view, 256> kUtf8Glyphs = [] {
  std::array<std::string_view, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = Cp437Utf8(static_cast<uint8_t>(b));
  return table;
}();

const std::array<char, 256> kAsciiGlyphs = [] {
  std::array<char, 256> table{};
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(b)] = Cp437Ascii(static_cast<uint8_t>(b));
  return table;
}();

// A frame of the whole page and the panel, so that it grows no more than once.
constexpr size_t kFrameBytes = 16 << 10;

// One line broken at spaces into lines of at most `width`.
void WrapLine(std::string_view text, size_t width, std::vector<std::string>& lines) {
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.find(' ', pos), text.size());
    const std::string_view word = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width)
      lines.push_back(std::exchange(line, {}));
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
}

}  // namespace

std::vector<std::string> WrapNotice(std::string_view text, int width) {
  const size_t w = static_cast<size_t>(std::max(width, 1));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    WrapLine(text.substr(pos, end - pos), w, lines);
    pos = end + 1;
  }
  for (std::string& line : lines) line.resize(std::min(line.size(), w));  // a word too long
  return lines;
}

Painter::Painter(PainterOptions options) : options_(std::move(options)) {
  Forget();
}

void Painter::Configure(PainterOptions options) {
  options_ = std::move(options);
  Forget();
}

void Painter::SetWindowWidth(int cols) {
  if (cols == window_cols_) return;
  window_cols_ = cols;
  panel_shown_ = panel_taken_ && window_cols_ >= kScreenCols + kPanelCols;
  Forget();
}

void Painter::Forget() {
  row_unknown_.fill(true);
  panel_row_unknown_.fill(true);
  term_row_ = term_col_ = 0;
  term_attr_ = -1;
  term_cursor_visible_ = -1;
  whole_needed_ = true;
  notice_shown_ = false;
}

void Painter::Take(const ScreenView& view) {
  wanted_ = view.grid;
  panel_taken_ = view.panel != nullptr;
  if (panel_taken_) wanted_panel_ = *view.panel;
  const bool was_shown = panel_shown_;
  panel_shown_ = panel_taken_ && window_cols_ >= kScreenCols + kPanelCols;
  if (panel_shown_ && !was_shown) panel_row_unknown_.fill(true);
  // A panel given up while it is on the screen goes with an erased display.
  if (was_shown && !panel_shown_) whole_needed_ = true;
  wanted_cursor_row_ = view.cursor_row;
  wanted_cursor_col_ = view.cursor_col;
  wanted_cursor_visible_ = view.cursor_visible;
}

// Without side margins a scroll drags the panel along and its cells must be
// painted back in the same write: the painter sends whichever of that and
// no scroll at all costs fewer bytes.
std::string Painter::Paint() {
  if (!ScrollDragsPanel()) return PaintPass(true);
  Painter without_scroll = *this;
  std::string plain = without_scroll.PaintPass(false);
  std::string scrolled = PaintPass(true);
  if (plain.size() < scrolled.size()) {
    *this = std::move(without_scroll);
    return plain;
  }
  return scrolled;
}

bool Painter::ScrollDragsPanel() const {
  if (!panel_shown_ || options_.side_margins || whole_needed_) return false;
  return std::ranges::any_of(options_.scroll_bands, [this](const RowBand& band) {
    return ScrollWorthIt(band).has_value();
  });
}

std::string Painter::PaintPass(bool may_scroll) {
  std::string buf;
  buf.reserve(kFrameBytes);
  if (whole_needed_) PaintWhole(buf);
  if (may_scroll) PaintScrolls(buf);
  for (int row = 1; row <= kScreenRows; ++row) {
    PaintRow(buf, row);
    if (panel_shown_) PaintPanelRow(buf, row);
  }
  PaintCursor(buf);
  return buf;
}

// The modes again (the terminal may have been reset meanwhile) and an erased
// display: leftovers of a notice or of another size go.
void Painter::PaintWhole(std::string& buf) {
  buf += seq::SetupSequence();
  buf += seq::kClearScreen;
  term_cursor_visible_ = 0;  // the setup hid it
  whole_needed_ = false;
  notice_shown_ = false;
}

// Every row of the window is written and erased to its end, in the
// terminal's own colours: an erase of the display is, in some terminals, a
// scroll into their history, which a later resize brings back beside the
// notice.
std::string Painter::PaintNotice(std::string_view text, int cols, int rows) {
  if (notice_shown_) return "";
  Forget();
  std::string buf = seq::SetupSequence();
  const std::vector<std::string> lines = WrapNotice(text, cols);
  for (int row = kNoticeFirstRow; row <= rows; ++row) {
    AppendPosition(buf, row, 1);
    const size_t line = static_cast<size_t>(row - kNoticeFirstRow);
    const std::string_view text_of_row =
        line < lines.size() ? std::string_view(lines[line]) : std::string_view();
    buf += text_of_row;
    // A full row leaves the cursor on its last cell, which an erase would take.
    if (text_of_row.size() < static_cast<size_t>(cols)) buf += seq::kEraseToRowEnd;
  }
  term_cursor_visible_ = 0;
  notice_shown_ = true;
  return buf;
}

void Painter::PaintScrolls(std::string& buf) {
  for (const RowBand& band : options_.scroll_bands) PaintScroll(buf, band);
}

bool Painter::BandKnown(const RowBand& band) const {
  for (int r = band.first; r <= band.last; ++r) {
    if (row_unknown_[r - 1]) return false;
  }
  return true;
}

bool Painter::RowsEqual(int wanted_row, int sent_row) const {
  return std::ranges::equal(wanted_.Row(wanted_row), sent_.Row(sent_row));
}

// When more than half of the band's rows match the terminal's rows one row
// off (and more than match in place), the terminal scrolls the band: margins
// around it, IND at the bottom or RI at the top, margins off again.
void Painter::PaintScroll(std::string& buf, const RowBand& band) {
  if (const std::optional<bool> up = ScrollWorthIt(band)) SendScroll(buf, band, *up);
}

// Whether the band is worth scrolling, and up (true) or down.
std::optional<bool> Painter::ScrollWorthIt(const RowBand& band) const {
  if (band.first < 1 || band.last > kScreenRows || band.first >= band.last) return std::nullopt;
  if (!BandKnown(band)) return std::nullopt;
  int same = 0, up = 0, down = 0;
  for (int r = band.first; r <= band.last; ++r) {
    same += RowsEqual(r, r);
    if (r < band.last) up += RowsEqual(r, r + 1);
    if (r > band.first) down += RowsEqual(r, r - 1);
  }
  const int worth_scrolling = (band.last - band.first + 1) / 2;
  const int best = std::max(up, down);
  if (best < worth_scrolling || best <= same) return std::nullopt;
  return up >= down;
}

// Margins around the band, IND at the bottom or RI at the top, margins off
// again. Where the window is wider than the page the scroll is kept to its
// columns by side margins; a terminal without them moves the whole rows, and
// the row it frees is filled in its own colours, as the display was erased.
void Painter::SendScroll(std::string& buf, const RowBand& band, bool up) {
  const bool wider = window_cols_ > kScreenCols;
  const bool fenced = wider && options_.side_margins;
  if (fenced) {
    buf += seq::kPageMargins.setup;
  } else if (wider) {
    buf += seq::kResetColours;
    term_attr_ = -1;
  }
  buf += "\x1b[" + std::to_string(band.first) + ";" + std::to_string(band.last) + "r";
  const int edge = up ? band.last : band.first;
  AppendPosition(buf, edge, 1);
  buf += up ? seq::kIndex : seq::kReverseIndex;
  buf += seq::kResetMargins;
  if (fenced) buf += seq::kPageMargins.restore;
  term_row_ = term_col_ = 0;  // the margin changes sent the cursor home
  ShiftSentRows(band, up);
  row_unknown_[edge - 1] = true;  // the freed row holds whatever the terminal fills it with
  if (panel_shown_ && !fenced) panel_row_unknown_[edge - 1] = true;
}

// What the terminal shows after the scroll: the panel moved too where no
// side margins held it.
void Painter::ShiftSentRows(const RowBand& band, bool up) {
  const bool panel_moved = !(window_cols_ > kScreenCols && options_.side_margins);
  if (up) {
    sent_.MoveRows(band.first + 1, band.last, band.first);
    if (panel_moved) sent_panel_.MoveRows(band.first + 1, band.last, band.first);
  } else {
    sent_.MoveRows(band.first, band.last - 1, band.first + 1);
    if (panel_moved) sent_panel_.MoveRows(band.first, band.last - 1, band.first + 1);
  }
}

void Painter::PaintRow(std::string& buf, int row) {
  const bool all = row_unknown_[row - 1];
  if (!all && RowsEqual(row, row)) return;
  for (int col = 1; col <= kScreenCols; ++col) {
    if (all || !(wanted_.At(row, col) == sent_.At(row, col))) PaintCell(buf, row, col);
  }
  row_unknown_[row - 1] = false;
}

void Painter::PaintPanelRow(std::string& buf, int row) {
  const bool all = panel_row_unknown_[row - 1];
  for (int col = 1; col <= kPanelCols; ++col) {
    if (all || !(wanted_panel_.At(row, col) == sent_panel_.At(row, col)))
      PaintCell(buf, row, kScreenCols + col);
  }
  panel_row_unknown_[row - 1] = false;
}

const Cell& Painter::WantedAt(int row, int col) const {
  return col <= kScreenCols ? wanted_.At(row, col) : wanted_panel_.At(row, col - kScreenCols);
}

Cell& Painter::SentAt(int row, int col) {
  return col <= kScreenCols ? sent_.At(row, col) : sent_panel_.At(row, col - kScreenCols);
}

void Painter::PaintCell(std::string& buf, int row, int col) {
  const Cell& cell = WantedAt(row, col);
  MoveTo(buf, row, col);
  SetAttr(buf, cell.attr);
  AppendGlyph(buf, cell.ch);
  SentAt(row, col) = cell;
  // With autowrap off the cursor stays on the last column, but terminals
  // differ in the details: the next move is made absolute.
  term_col_ = col < window_cols_ ? col + 1 : 0;
}

void Painter::AppendGlyph(std::string& buf, uint8_t ch) const {
  if (!options_.utf8) {
    buf.push_back(kAsciiGlyphs[ch]);
    return;
  }
  const std::string_view glyph = kUtf8Glyphs[ch];
  if (glyph.size() == 1) {
    buf.push_back(glyph.front());  // most of a page: no call to copy one byte
  } else {
    buf.append(glyph);
  }
}

// The cheapest way to the cell: nothing, writing the unchanged cells between
// again, a move right, or an absolute position.
void Painter::MoveTo(std::string& buf, int row, int col) {
  if (term_row_ == row && term_col_ == col) return;
  if (term_row_ == row && term_col_ > 0 && col > term_col_) {
    if (!RewriteGap(buf, row, col)) {
      const int gap = col - term_col_;
      if (gap == 1) {
        buf += seq::kCursorRight;
      } else {
        buf += "\x1b[";
        AppendNumber(buf, gap);
        buf += 'C';
      }
    }
  } else {
    AppendPosition(buf, row, col);
  }
  term_row_ = row;
  term_col_ = col;
}

// Writes the cells between the cursor and `col` again when they are in the
// current colours and cost no more bytes than a move right.
bool Painter::RewriteGap(std::string& buf, int row, int col) {
  const int gap = col - term_col_;
  const size_t forward_cost = gap == 1 ? seq::kCursorRight.size() : 3 + DigitsOf(gap);
  size_t rewrite_cost = 0;
  for (int c = term_col_; c < col; ++c) {
    const Cell& cell = WantedAt(row, c);
    if (cell.attr != term_attr_) return false;
    rewrite_cost += options_.utf8 ? kUtf8Glyphs[cell.ch].size() : 1;
  }
  if (rewrite_cost > forward_cost) return false;
  for (int c = term_col_; c < col; ++c) AppendGlyph(buf, WantedAt(row, c).ch);
  return true;
}

void Painter::AppendColourParam(std::string& buf, int colour, bool background) const {
  if (options_.true_colour) {
    const Rgb& c = kPcPalette[colour];
    buf += background ? "48;2;" : "38;2;";
    AppendNumber(buf, c.r);
    buf += ';';
    AppendNumber(buf, c.g);
    buf += ';';
    AppendNumber(buf, c.b);
    return;
  }
  const int ansi = kAnsiOfPc[colour % 8];
  const int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  AppendNumber(buf, base + ansi);
}

// SGR with only the half of the attribute that changed.
void Painter::SetAttr(std::string& buf, uint8_t attr) {
  if (term_attr_ == attr) return;
  const int fg = attr & 15, bg = attr >> 4;
  buf += "\x1b[";
  if (term_attr_ < 0) {
    buf += "0;";
    AppendColourParam(buf, fg, false);
    buf += ';';
    AppendColourParam(buf, bg, true);
  } else {
    const int old_fg = term_attr_ & 15, old_bg = term_attr_ >> 4;
    if (fg != old_fg) AppendColourParam(buf, fg, false);
    if (fg != old_fg && bg != old_bg) buf += ';';
    if (bg != old_bg) AppendColourParam(buf, bg, true);
  }
  buf += 'm';
  term_attr_ = attr;
}

void Painter::PaintCursor(std::string& buf) {
  if (!wanted_cursor_visible_) {
    if (term_cursor_visible_ != 0) buf += seq::kHideCursor;
    term_cursor_visible_ = 0;
    return;
  }
  const int row = std::clamp(wanted_cursor_row_, 1, kScreenRows);
  const int col = std::clamp(wanted_cursor_col_, 1, kScreenCols);
  if (term_row_ != row || term_col_ != col) {
    term_row_ = 0;  // always absolute: a rewrite of cells would move no cursor
    MoveTo(buf, row, col);
  }
  if (term_cursor_visible_ != 1) buf += seq::kShowCursor;
  term_cursor_visible_ = 1;
}

}  // namespace he
