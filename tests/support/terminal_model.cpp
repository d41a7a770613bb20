#include "support/terminal_model.h"

#include <algorithm>

namespace he::test {
namespace {

// SGR parameters of the 16 PC colours: the ANSI order differs (PC 1 is blue).
constexpr int kFgSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int kBgSgr[16] = {40, 44, 42, 46, 41, 45, 43, 47, 100, 104, 102, 106, 101, 105, 103, 107};
constexpr int kPaletteRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The numbers of a CSI's parameters; -1 where one was left out.
std::vector<int> Numbers(const std::string& p) {
  std::vector<int> v;
  int n = -1;
  for (char ch : p) {
    if (ch >= '0' && ch <= '9') {
      n = (n < 0 ? 0 : n) * 10 + (ch - '0');
    } else if (ch == ';') {
      v.push_back(n);
      n = -1;
    }
  }
  v.push_back(n);
  return v;
}

// Sequences the console may send that change nothing drawn: the window size
// request and the text-area query, the keyboard protocol's query, push and
// pop, the device query.
bool Accepted(const std::string& p, char final_byte) {
  return (final_byte == 't' && (p.starts_with("8;") || p == "14")) ||
         (final_byte == 'u' && (p == "?" || p == ">29" || p == "<")) ||
         (final_byte == 'c' && p.empty()) || (final_byte == 'p' && p == "?69$");
}

}  // namespace

Vt::Vt(int cols, int rows)
    : cols_(cols),
      rows_(rows),
      cells_(static_cast<size_t>(cols * rows)),
      bottom_(rows),
      right_(cols) {}

void Vt::Feed(std::string_view s) {
  for (size_t i = 0; i < s.size();) i = Step(s, i);
  CheckFence();
}

void Vt::Fence(int col) {
  fence_col_ = col;
  fenced_.clear();
  for (int r = 1; r <= rows_; ++r)
    for (int c = col + 1; c <= cols_; ++c) fenced_.push_back(At(r, c));
}

void Vt::FillWith(char32_t cp) {
  for (auto& c : cells_) c = {cp, -1, -1};
}

void Vt::CheckFence() {
  if (fence_col_ <= 0) return;
  size_t k = 0;
  for (int r = 1; r <= rows_; ++r) {
    for (int c = fence_col_ + 1; c <= cols_; ++c, ++k) {
      const VtCell& now = At(r, c);
      const VtCell& was = fenced_[k];
      if (now.cp != was.cp || now.fg != was.fg || now.bg != was.bg) {
        errors.push_back("cell " + std::to_string(r) + "," + std::to_string(c) +
                         " right of column " + std::to_string(fence_col_) + " changed");
        fenced_[k] = now;  // each change reported once
      }
    }
  }
}

std::string Vt::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= cols_; ++c) {
    const char32_t cp = At(row, c).cp;
    text += cp < 128 ? static_cast<char>(cp) : '?';
  }
  return text;
}

size_t Vt::Step(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == 0x1b) return Escape(s, i);
  if (b == '\r') return cursor_col = 1, i + 1;
  if (b == '\n') return Index(), i + 1;
  if (b == '\a') return i + 1;
  if (b < 0x20 || b == 0x7f) {
    errors.push_back("control byte " + std::to_string(b));
    return i + 1;
  }
  return Glyph(s, i);
}

size_t Vt::Glyph(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  char32_t cp = b;
  size_t len = 1;
  if (b >= 0xF0) {
    cp = b & 0x07, len = 4;
  } else if (b >= 0xE0) {
    cp = b & 0x0F, len = 3;
  } else if (b >= 0xC0) {
    cp = b & 0x1F, len = 2;
  } else if (b >= 0x80) {
    errors.push_back("stray byte " + std::to_string(b));
    return i + 1;
  }
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  if (cp >= 0x80 && cp < 0xA0) errors.push_back("C1 control drawn");
  if (autowrap && cursor_col == cols_) errors.push_back("last column written with autowrap on");
  if (autowrap) ++glyphs_before_autowrap_off;
  Cell(cursor_row, cursor_col) = {cp, fg_, bg_};
  ++glyphs;
  if (cursor_col < cols_) ++cursor_col;
  return i + len;
}

size_t Vt::Escape(std::string_view s, size_t i) {
  if (i + 1 >= s.size()) {
    errors.push_back("escape at end");
    return i + 1;
  }
  const char kind = s[i + 1];
  if (kind == 'D' || kind == 'M') {
    sequences.push_back(std::string("\x1b") + kind);
    kind == 'D' ? Index() : ReverseIndex();
    return i + 2;
  }
  if (kind != '[') {
    errors.push_back(std::string("unknown escape ") + kind);
    return i + 2;
  }
  size_t j = i + 2;
  while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 &&
         static_cast<unsigned char>(s[j]) < 0x40)
    ++j;
  if (j >= s.size()) {
    errors.push_back("cut sequence");
    return j;
  }
  const std::string params(s.substr(i + 2, j - i - 2));
  sequences.push_back(std::string(s.substr(i, j - i + 1)));
  Csi(params, s[j]);
  return j + 1;
}

void Vt::Csi(const std::string& p, char final_byte) {
  const std::vector<int> n = Numbers(p);
  auto arg = [&](size_t k, int fallback) { return k < n.size() && n[k] > 0 ? n[k] : fallback; };
  if (final_byte == 'H') {
    if (arg(0, 1) > rows_ || arg(1, 1) > cols_) errors.push_back("cursor beyond the window");
    cursor_row = std::clamp(arg(0, 1), 1, rows_);
    cursor_col = std::clamp(arg(1, 1), 1, cols_);
  } else if (final_byte == 'C') {
    cursor_col = std::min(cursor_col + arg(0, 1), cols_);
  } else if (final_byte == 'm') {
    Sgr(n);
  } else if (final_byte == 'J' && p == "2") {
    for (auto& c : cells_) c = {' ', fg_, bg_};
  } else if (final_byte == 'K' && (p.empty() || p == "2")) {
    EraseInRow(p.empty() ? cursor_col : 1, cols_);
  } else if (final_byte == 'r') {
    top_ = arg(0, 1);
    bottom_ = arg(1, rows_);
    cursor_row = cursor_col = 1;
  } else if (final_byte == 's' && side_margin_mode) {
    left_ = arg(0, 1);
    right_ = arg(1, cols_);
    cursor_row = cursor_col = 1;
  } else if ((final_byte == 'h' || final_byte == 'l') && p == "?69" && has_side_margins) {
    side_margin_mode = final_byte == 'h';
    left_ = 1, right_ = cols_;  // either way the side margins are whole rows again
  } else if ((final_byte == 'h' || final_byte == 'l') && p == "?69") {
    // A terminal without the mode ignores it.
  } else if ((final_byte == 'h' || final_byte == 'l') && (p == "?25" || p == "?7")) {
    (p == "?25" ? cursor_visible : autowrap) = final_byte == 'h';
  } else if (!Accepted(p, final_byte)) {
    errors.push_back("unknown sequence CSI " + p + final_byte);
  }
}

void Vt::Sgr(const std::vector<int>& n) {
  for (size_t k = 0; k < n.size(); ++k) {
    const int v = n[k] < 0 ? 0 : n[k];
    if (v == 0) {
      fg_ = bg_ = -1;
    } else if ((v == 38 || v == 48) && k + 4 < n.size() && n[k + 1] == 2) {
      const int rgb = (n[k + 2] << 16) | (n[k + 3] << 8) | n[k + 4];
      const int* found = std::find(kPaletteRgb, kPaletteRgb + 16, rgb);
      if (found == kPaletteRgb + 16) errors.push_back("colour off the palette");
      (v == 38 ? fg_ : bg_) = static_cast<int>(found - kPaletteRgb);
      k += 4;
    } else if (const int* f = std::find(kFgSgr, kFgSgr + 16, v); f != kFgSgr + 16) {
      fg_ = static_cast<int>(f - kFgSgr);
    } else if (const int* g = std::find(kBgSgr, kBgSgr + 16, v); g != kBgSgr + 16) {
      bg_ = static_cast<int>(g - kBgSgr);
    } else {
      errors.push_back("unknown SGR " + std::to_string(v));
    }
  }
}

// Moves the region's cells between the side margins (the whole rows where
// none are set) by one row; the freed row takes the current colours.
void Vt::ScrollRegion(bool up) {
  const int from = up ? top_ : bottom_;
  const int step = up ? 1 : -1;
  for (int r = from; r != (up ? bottom_ : top_); r += step) {
    for (int c = left_; c <= right_; ++c) Cell(r, c) = Cell(r + step, c);
  }
  for (int c = left_; c <= right_; ++c) Cell(up ? bottom_ : top_, c) = {' ', fg_, bg_};
}

void Vt::EraseInRow(int from, int to) {
  for (int c = from; c <= to; ++c) Cell(cursor_row, c) = {' ', fg_, bg_};
}
void Vt::Index() {
  cursor_row == bottom_ ? ScrollRegion(true) : void(cursor_row = std::min(cursor_row + 1, rows_));
}
void Vt::ReverseIndex() {
  cursor_row == top_ ? ScrollRegion(false) : void(cursor_row = std::max(cursor_row - 1, 1));
}

}  // namespace he::test
