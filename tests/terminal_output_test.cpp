// The terminal console on a pseudo-terminal: the bytes it sends for a grid,
// read back through a small terminal model, and the way it reads keys,
// follows resizes and puts the terminal back on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "editor/console_policy.h"
#include "editor/screen_layout.h"
#include "screen/cp437.h"
#include "screen/keys.h"
#include "screen/screen_map.h"
#include "terminal/sequences.h"
#include "terminal/signals.h"
#include "terminal/terminal_console.h"

namespace he {
namespace {

constexpr int kCells = kScreenRows * kScreenCols;

// SGR parameters of the 16 PC colours: the ANSI order differs (PC 1 is blue).
constexpr int kFgSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int kBgSgr[16] = {40, 44, 42, 46, 41, 45, 43, 47, 100, 104, 102, 106, 101, 105, 103, 107};
constexpr int kPaletteRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                 0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// --- a pseudo-terminal with a thread that keeps draining what is written to it ---
class Pty {
 public:
  explicit Pty(int cols = kScreenCols, int rows = kScreenRows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    grantpt(master_);
    unlockpt(master_);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    Resize(cols, rows);
    reader_ = std::thread([this] { ReadLoop(); });
  }
  ~Pty() {
    StopReading();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int slave() const { return slave_; }
  void Resize(int cols, int rows, int xpixel = 0, int ypixel = 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_xpixel = static_cast<unsigned short>(xpixel);
    ws.ws_ypixel = static_cast<unsigned short>(ypixel);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  // Plays the terminal's side: called with every piece of output as it comes.
  void Play(std::function<void(std::string_view)> terminal) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminal_ = std::move(terminal);
  }
  void Type(std::string_view bytes) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    EXPECT_EQ(n, static_cast<ssize_t>(bytes.size()));
  }
  // Answers the start-up queries as a terminal would once it sees them.
  void AnswerQueriesWith(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  // Everything written since the last call, once the output has been quiet.
  std::string Take(int quiet_ms = 40) {
    size_t last = SIZE_MAX;
    for (;;) {
      size_t now;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        now = data_.size();
      }
      if (now == last) break;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(data_, {});
  }
  // Hangs up: the slave side then reads end of input.
  void HangUp() {
    StopReading();
    close(master_);
    master_ = -1;
  }

 private:
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void ReadLoop() {
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0 || !(fd.revents & POLLIN)) continue;
      char buf[8192];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      data_.append(buf, static_cast<size_t>(n));
      if (terminal_) terminal_(std::string_view(buf, static_cast<size_t>(n)));
      if (!reply_.empty() && data_.find("\x1b[c") != std::string::npos) {
        ssize_t w = write(master_, reply_.data(), reply_.size());
        (void)w;
        reply_.clear();
      }
    }
  }

  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string data_;
  std::string reply_;
  std::function<void(std::string_view)> terminal_;
};

// --- a terminal model that understands exactly what the console may send ---
struct VtCell {
  char32_t cp = ' ';
  int fg = -1, bg = -1;
};

class Vt {
 public:
  Vt(int cols = kScreenCols, int rows = kScreenRows)
      : cols_(cols), rows_(rows), cells_(static_cast<size_t>(cols * rows)), bottom_(rows) {}

  void Feed(std::string_view s) {
    for (size_t i = 0; i < s.size();) i = Step(s, i);
  }
  // The cell at a 1-based place (row and col are the model's own cursor).
  const VtCell& At(int at_row, int at_col) const {
    return cells_[(at_row - 1) * cols_ + at_col - 1];
  }
  std::string RowText(int text_row) const {
    std::string text;
    for (int c = 1; c <= cols_; ++c) {
      const char32_t cp = At(text_row, c).cp;
      text += cp < 128 ? static_cast<char>(cp) : '?';
    }
    return text;
  }

  std::vector<std::string> errors;
  std::vector<std::string> sequences;  // every escape sequence, in order
  int row = 1, col = 1;
  bool cursor_visible = true;
  bool autowrap = true;
  int glyphs = 0;
  int glyphs_before_autowrap_off = 0;

 private:
  size_t Step(std::string_view s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b) return Escape(s, i);
    if (b == '\r') return col = 1, i + 1;
    if (b == '\n') return LineFeed(), i + 1;
    if (b == '\a') return i + 1;
    if (b < 0x20 || b == 0x7f) {
      errors.push_back("control byte " + std::to_string(b));
      return i + 1;
    }
    return Glyph(s, i);
  }

  size_t Glyph(std::string_view s, size_t i) {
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
    if (autowrap && col == cols_) errors.push_back("last column written with autowrap on");
    if (autowrap) ++glyphs_before_autowrap_off;
    Cell(row, col) = {cp, fg_, bg_};
    ++glyphs;
    if (col < cols_) ++col;
    return i + len;
  }

  size_t Escape(std::string_view s, size_t i) {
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

  static std::vector<int> Numbers(const std::string& p) {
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

  void Csi(const std::string& p, char final_byte) {
    const std::vector<int> n = Numbers(p);
    auto arg = [&](size_t k, int fallback) { return k < n.size() && n[k] > 0 ? n[k] : fallback; };
    if (final_byte == 'H') {
      if (arg(0, 1) > rows_ || arg(1, 1) > cols_) errors.push_back("cursor beyond the window");
      row = std::clamp(arg(0, 1), 1, rows_);
      col = std::clamp(arg(1, 1), 1, cols_);
    } else if (final_byte == 'C') {
      col = std::min(col + arg(0, 1), cols_);
    } else if (final_byte == 'm') {
      Sgr(n);
    } else if (final_byte == 'J' && p == "2") {
      for (auto& c : cells_) c = {' ', fg_, bg_};
    } else if (final_byte == 'r') {
      top_ = arg(0, 1);
      bottom_ = arg(1, rows_);
      row = col = 1;
    } else if ((final_byte == 'h' || final_byte == 'l') && (p == "?25" || p == "?7")) {
      (p == "?25" ? cursor_visible : autowrap) = final_byte == 'h';
    } else if (final_byte == 't' && (p.starts_with("8;") || p == "14")) {
    } else if (final_byte == 'u' && (p == "?" || p == ">29" || p == "<")) {
    } else if (final_byte == 'c' && p.empty()) {
    } else {
      errors.push_back("unknown sequence CSI " + p + final_byte);
    }
  }

  void Sgr(const std::vector<int>& n) {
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

  VtCell& Cell(int r, int c) { return cells_[(r - 1) * cols_ + c - 1]; }
  void ScrollRegion(bool up) {
    auto begin = cells_.begin() + (top_ - 1) * cols_;
    auto end = cells_.begin() + bottom_ * cols_;
    if (up) {
      std::copy(begin + cols_, end, begin);
      std::fill(end - cols_, end, VtCell{' ', fg_, bg_});
    } else {
      std::copy_backward(begin, end - cols_, end);
      std::fill(begin, begin + cols_, VtCell{' ', fg_, bg_});
    }
  }
  void Index() { row == bottom_ ? ScrollRegion(true) : void(row = std::min(row + 1, rows_)); }
  void ReverseIndex() { row == top_ ? ScrollRegion(false) : void(row = std::max(row - 1, 1)); }
  void LineFeed() { Index(); }

  int cols_, rows_;
  std::vector<VtCell> cells_;
  int fg_ = -1, bg_ = -1;
  int top_ = 1, bottom_;
};

// --- helpers ---
Grid UniformGrid(uint8_t ch = ' ', uint8_t attr = kAttrInFile) {
  Grid g;
  g.Fill(Cell{ch, attr});
  return g;
}

Grid RandomGrid(uint32_t seed) {
  std::mt19937 rng(seed);
  Grid g;
  for (int i = 0; i < kCells; ++i) {
    Cell& cell = g.cells()[i];
    cell.ch = static_cast<uint8_t>(i < 256 ? i : rng());  // every byte value at least once
    cell.attr = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : kAttrInFile);
  }
  return g;
}

ScreenView View(const Grid& g, int row = 1, int col = 1, bool visible = false) {
  return ScreenView{g, row, col, visible};
}

// Checks that the model shows the grid, glyph and colours, at the top left.
void ExpectShows(const Vt& vt, const Grid& g, bool utf8 = true) {
  ASSERT_TRUE(vt.errors.empty()) << vt.errors.front();
  int mismatches = 0;
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& want = g.At(r, c);
      const VtCell& got = vt.At(r, c);
      const char32_t cp = utf8 ? Cp437CodePoint(want.ch) : Cp437Ascii(want.ch);
      if (got.cp != cp || got.fg != (want.attr & 15) || got.bg != (want.attr >> 4)) {
        if (++mismatches <= 3) {
          ADD_FAILURE() << "cell " << r << "," << c << ": byte " << int(want.ch) << " attr "
                        << int(want.attr) << " shown as U+" << std::hex
                        << static_cast<uint32_t>(got.cp) << std::dec << " " << got.fg << " on "
                        << got.bg;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TerminalOptions OptionsFor(const Pty& pty, bool true_colour = false, bool utf8 = true) {
  TerminalOptions o;
  o.in_fd = o.out_fd = pty.slave();
  o.true_colour = true_colour;
  o.utf8 = utf8;
  o.reply_wait_seconds = 0;
  o.resize_wait_seconds = 0;
  // As the program sets them up.
  o.scroll_bands = {{kPageFirstRow, kPageLastRow}};
  o.on_interrupt = [] { RequestTermination(kCtrlCEndsAs); };
  o.too_small_notice = TooSmallNotice;
  return o;
}

// A console started on a fresh pseudo-terminal, its start-up output taken.
struct Rig {
  explicit Rig(bool true_colour = false, bool utf8 = true, int cols = kScreenCols,
               int rows = kScreenRows)
      : pty(cols, rows), console(OptionsFor(pty, true_colour, utf8)) {
    TerminalError error;
    EXPECT_TRUE(console.Start(error)) << static_cast<int>(error.step) << " " << error.error;
    vt.Feed(pty.Take());
  }
  std::string Present(const Grid& g, int row = 1, int col = 1, bool visible = false) {
    console.Present(View(g, row, col, visible));
    std::string out = pty.Take();
    vt.Feed(out);
    return out;
  }
  Pty pty;
  TerminalConsole console;
  Vt vt;
};

// --- output ---

TEST(TerminalOutputTest, FullPaintShowsEveryByteAndColour) {
  struct Mode {
    bool true_colour, utf8;
  };
  for (const Mode m : {Mode{false, true}, Mode{true, true}, Mode{false, false}}) {
    SCOPED_TRACE(testing::Message() << "true colour " << m.true_colour << " utf8 " << m.utf8);
    Rig rig(m.true_colour, m.utf8);
    const Grid g = RandomGrid(7);
    rig.Present(g);
    ExpectShows(rig.vt, g, m.utf8);
    EXPECT_FALSE(rig.vt.cursor_visible);
    EXPECT_EQ(rig.vt.glyphs_before_autowrap_off, 0);
  }
}

// The grid holds file bytes: none of them may reach the terminal as a control
// byte, in either glyph mode.
TEST(TerminalOutputTest, NoGridByteIsSentAsAControl) {
  for (bool utf8 : {true, false}) {
    Rig rig(false, utf8);
    Grid g = UniformGrid();
    for (int i = 0; i < kCells; ++i) g.cells()[i].ch = static_cast<uint8_t>(i % 256);
    const std::string out = rig.Present(g);
    std::string text;  // the output without the console's own sequences
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] != '\x1b') {
        text += out[i];
        continue;
      }
      ASSERT_EQ(out[i + 1], '[') << "only CSI sequences draw";
      i += 2;
      while (static_cast<unsigned char>(out[i]) < 0x40) ++i;
    }
    for (unsigned char b : text) {
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "byte " << int(b);
      if (!utf8) {
        EXPECT_LT(b, 0x7f);
      }
    }
    ExpectShows(rig.vt, g, utf8);
  }
}

TEST(TerminalOutputTest, GlyphsOfTellingBytes) {
  struct Case {
    uint8_t byte;
    const char* utf8;
    char ascii;
  };
  const Case cases[] = {
      {0x00, " ", ' '},      {0x01, "\u263A", '.'}, {0x1B, "\u2190", '.'}, {0x41, "A", 'A'},
      {0x7F, "\u2302", '.'}, {0x82, "\u00E9", '.'}, {0x9B, "\u00A2", '.'}, {0xB3, "\u2502", '|'},
      {0xC4, "\u2500", '-'}, {0xC5, "\u253C", '+'}, {0xDB, "\u2588", '#'}, {0xFF, "\u00A0", ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437Utf8(c.byte), c.utf8) << int(c.byte);
    EXPECT_EQ(Cp437Ascii(c.byte), c.ascii) << int(c.byte);
  }
}

TEST(TerminalOutputTest, ColoursMapToAnsiAndToThePcPalette) {
  struct Case {
    uint8_t attr;
    const char* sixteen;
    const char* true_colour;
  };
  const Case cases[] = {
      {Attr(kLightGrey, kBlue), "\x1b[0;37;44m", "\x1b[0;38;2;170;170;170;48;2;0;0;170m"},
      {Attr(kRed, kCyan), "\x1b[0;31;46m", "\x1b[0;38;2;170;0;0;48;2;0;170;170m"},
      {Attr(kBrown, kBlack), "\x1b[0;33;40m", "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {Attr(kLightBlue, kLightRed), "\x1b[0;94;101m", "\x1b[0;38;2;85;85;255;48;2;255;85;85m"},
      {Attr(kWhite, kMagenta), "\x1b[0;97;45m", "\x1b[0;38;2;255;255;255;48;2;170;0;170m"},
      {Attr(kYellow, kDarkGrey), "\x1b[0;93;100m", "\x1b[0;38;2;255;255;85;48;2;85;85;85m"},
  };
  for (const Case& c : cases) {
    for (bool tc : {false, true}) {
      Rig rig(tc);
      const std::string out = rig.Present(UniformGrid('x', c.attr));
      EXPECT_NE(out.find(tc ? c.true_colour : c.sixteen), std::string::npos)
          << "attr " << int(c.attr) << " true colour " << tc;
    }
  }
}

// After the first paint only changed cells go out, with the shortest moves.
TEST(TerminalOutputTest, UpdatesSendOnlyTheDifference) {
  struct Change {
    int row, col;
    uint8_t ch, attr;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing changed", {}, ""},
      {"one cell", {{10, 20, 'A', kAttrInFile}}, "\x1b[10;20HA"},
      {"a run", {{5, 1, 'a', kAttrInFile}, {5, 2, 'b', kAttrInFile}}, "\x1b[5;1Hab"},
      {"a one-cell gap is written again",
       {{7, 10, 'A', kAttrInFile}, {7, 12, 'B', kAttrInFile}},
       "\x1b[7;10HA.B"},
      {"a wider gap is jumped",
       {{7, 10, 'A', kAttrInFile}, {7, 16, 'B', kAttrInFile}},
       "\x1b[7;10HA\x1b[5CB"},
      {"foreground only", {{4, 15, '.', kAttrBeyondEnd}}, "\x1b[4;15H\x1b[90m."},
      {"background only", {{4, 15, '.', Attr(kLightGrey, kRed)}}, "\x1b[4;15H\x1b[41m."},
      {"back to the old colours",
       {{4, 15, 'x', kAttrBeyondEnd}, {4, 16, 'y', kAttrInFile}},
       "\x1b[4;15H\x1b[90mx\x1b[37my"},
      {"bottom-right cell", {{43, 80, 'Z', kAttrInFile}}, "\x1b[43;80HZ"},
  };
  for (const Case& c : cases) {
    Rig rig;
    Grid g = UniformGrid('.');
    rig.Present(g);
    for (const Change& ch : c.changes) g.At(ch.row, ch.col) = {ch.ch, ch.attr};
    EXPECT_EQ(rig.Present(g), c.expected) << c.name;
    ExpectShows(rig.vt, g);
  }
}

TEST(TerminalOutputTest, CursorIsPlacedAndShownLast) {
  Rig rig;
  Grid g = UniformGrid();
  rig.Present(g);
  g.At(2, 2).ch = 'q';
  EXPECT_EQ(rig.Present(g, 40, 50, true), "\x1b[2;2Hq\x1b[40;50H\x1b[?25h");
  EXPECT_TRUE(rig.vt.cursor_visible);
  EXPECT_EQ(rig.Present(g, 40, 50, true), "");
  EXPECT_EQ(rig.Present(g, 40, 50, false), "\x1b[?25l");
  EXPECT_FALSE(rig.vt.cursor_visible);
}

// A page moved by one line costs a scroll of the page rows and one new row.
TEST(TerminalOutputTest, PageMovedByOneRowScrolls) {
  for (bool down_key : {true, false}) {
    Rig rig;
    Grid g = RandomGrid(3);
    rig.Present(g);
    Grid next = g;
    const int from = down_key ? kPageFirstRow + 1 : kPageFirstRow;
    const int to = down_key ? kPageFirstRow : kPageFirstRow + 1;
    next.MoveRows(from, from + kPageLines - 2, to);
    const int new_row = down_key ? kPageLastRow : kPageFirstRow;
    for (int c = 1; c <= kScreenCols; ++c)
      next.At(new_row, c) = {static_cast<uint8_t>('0' + c % 10), kAttrInFile};
    const std::string out = rig.Present(next);
    EXPECT_NE(out.find("\x1b[4;35r"), std::string::npos);
    EXPECT_NE(out.find(down_key ? "\x1b[35;1H\x1b"
                                  "D"
                                : "\x1b[4;1H\x1bM"),
              std::string::npos);
    EXPECT_LT(out.size(), 400u) << "about one row of output";
    ExpectShows(rig.vt, next);
  }
}

TEST(TerminalOutputTest, TooSmallWindowShowsANoticeUntilResized) {
  Rig rig(false, true, 60, 20);
  const Grid g = RandomGrid(5);
  rig.Present(g);
  const auto& seqs = rig.vt.sequences;
  EXPECT_NE(std::find(seqs.begin(), seqs.end(), "\x1b[8;43;80t"), seqs.end());
  std::string notice;
  for (int row = 1; row <= 3; ++row) notice += rig.vt.RowText(row) + "\n";
  EXPECT_NE(notice.find("Het venster is te klein: minstens 80 x 43 nodig (nu 60 x 20)"),
            std::string::npos)
      << notice;

  rig.pty.Resize(100, 50);
  raise(SIGWINCH);
  std::vector<KeyEvent> keys;
  EXPECT_TRUE(rig.console.Poll(keys, 0));
  Vt big(100, 50);
  big.Feed(rig.pty.Take());
  ASSERT_TRUE(big.errors.empty()) << big.errors.front();
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenCols; ++col) {
      const Cell& want = g.At(row, col);
      ASSERT_EQ(static_cast<uint32_t>(big.At(row, col).cp),
                static_cast<uint32_t>(Cp437CodePoint(want.ch)))
          << row << "," << col;
      ASSERT_EQ(big.At(row, col).bg, want.attr >> 4) << row << "," << col;
    }
  }
}

TEST(TerminalOutputTest, ResizeRedrawsEverything) {
  Rig rig;
  const Grid g = RandomGrid(11);
  rig.Present(g);
  raise(SIGWINCH);
  std::vector<KeyEvent> keys;
  rig.console.Poll(keys, 0);
  Vt fresh;
  fresh.Feed(rig.pty.Take());
  ExpectShows(fresh, g);
}

// A long search refreshes without waiting for a key: a resize meanwhile is
// followed by that refresh, not only by the next key wait.
TEST(TerminalOutputTest, ResizeIsFollowedWithoutAKeyWait) {
  Rig rig;
  const Grid g = RandomGrid(13);
  rig.Present(g);
  rig.pty.Resize(60, 20);
  raise(SIGWINCH);
  const std::string small = rig.Present(RandomGrid(14));
  EXPECT_NE(small.find("Het venster is te klein"), std::string::npos) << "notice on the refresh";

  rig.pty.Resize(kScreenCols, kScreenRows);
  raise(SIGWINCH);
  rig.console.Present(View(g));
  Vt fresh;
  fresh.Feed(rig.pty.Take());
  ExpectShows(fresh, g);
}

// --- keys ---

TEST(TerminalInputTest, TypedBytesBecomeKeys) {
  Rig rig;
  rig.pty.Type("a\x1b[6~\x1bOP\x7f\xc3\xa9");
  std::vector<KeyEvent> keys;
  while (keys.size() < 5) ASSERT_TRUE(rig.console.Poll(keys, 1000));
  std::vector<std::string> got;
  for (auto& k : keys) got.push_back(k.text);
  EXPECT_EQ(got, (std::vector<std::string>{"a", keys::PgDn, keys::F1, keys::Backspace, "\x82"}));
}

TEST(TerminalInputTest, LoneEscapeArrivesAfterItsTimeout) {
  Rig rig;
  rig.pty.Type("\x1b");
  std::vector<KeyEvent> keys;
  ASSERT_TRUE(rig.console.Poll(keys, -1));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].text, keys::Escape);
}

TEST(TerminalInputTest, QuietPollReturnsWithoutKeys) {
  Rig rig;
  std::vector<KeyEvent> keys;
  EXPECT_TRUE(rig.console.Poll(keys, 0));
  EXPECT_TRUE(rig.console.Poll(keys, 20));
  EXPECT_TRUE(keys.empty());
}

TEST(TerminalInputTest, HangUpEndsInput) {
  Rig rig;
  rig.pty.HangUp();
  std::vector<KeyEvent> keys;
  EXPECT_FALSE(rig.console.Poll(keys, -1));
  EXPECT_FALSE(rig.console.Poll(keys, -1));
}

TEST(TerminalInputTest, KeyboardProtocolIsUsedWhenTheTerminalAnswers) {
  struct Case {
    std::string reply;
    bool active;
  };
  const Case cases[] = {{"\x1b[?0u\x1b[?62;22c", true}, {"\x1b[?62;22c", false}};
  for (const Case& c : cases) {
    Pty pty;
    pty.AnswerQueriesWith(c.reply + "k");
    TerminalOptions o = OptionsFor(pty);
    o.reply_wait_seconds = 5;  // the answer ends the wait long before
    TerminalConsole console(o);
    TerminalError error;
    ASSERT_TRUE(console.Start(error));
    EXPECT_EQ(console.KeyboardProtocolActive(), c.active);
    std::vector<KeyEvent> keys;
    ASSERT_TRUE(console.Poll(keys, 1000));
    ASSERT_EQ(keys.size(), 1u) << "a key typed during the wait is kept";
    EXPECT_EQ(keys[0].text, "k");
    const std::string start = pty.Take();
    EXPECT_EQ(start.find("\x1b[>29u") != std::string::npos, c.active);
    console.Stop();
    EXPECT_EQ(pty.Take().find("\x1b[<u") != std::string::npos, c.active);
  }
}

// While the notice hides the screen, keys typed meanwhile are dropped, then
// and after the resize; only Ctrl+C and Escape act, and the notice says so.
TEST(TerminalInputTest, KeysUnderTheNoticeAreDropped) {
  Pty pty(60, 20);
  int interrupts = 0;
  TerminalOptions o = OptionsFor(pty);
  o.on_interrupt = [&interrupts] { ++interrupts; };
  TerminalConsole console(o);
  TerminalError error;
  ASSERT_TRUE(console.Start(error)) << static_cast<int>(error.step) << " " << error.error;
  console.Present(View(RandomGrid(9)));
  Vt small(60, 20);
  small.Feed(pty.Take());
  std::string notice;
  for (int row = 1; row <= 4; ++row) notice += small.RowText(row) + " ";
  EXPECT_NE(notice.find("alleen Esc (stoppen) en Ctrl+C"), std::string::npos) << notice;

  std::vector<KeyEvent> keys;
  auto texts = [&keys] {
    std::vector<std::string> t;
    for (const KeyEvent& k : keys) t.push_back(k.text);
    return t;
  };
  pty.Type("\x1b[6~\x1bOQJAv3\r");  // Page Down, F2 Shift-J Shift-A, v with a count
  EXPECT_TRUE(console.Poll(keys, 200));
  EXPECT_EQ(texts(), std::vector<std::string>{}) << "typed blind";
  pty.Type("\x03");
  EXPECT_TRUE(console.Poll(keys, 200));
  EXPECT_EQ(interrupts, 1) << "Ctrl+C acts under the notice";

  pty.Resize(kScreenCols, kScreenRows);
  raise(SIGWINCH);
  EXPECT_TRUE(console.Poll(keys, 100));
  EXPECT_EQ(texts(), std::vector<std::string>{}) << "nothing replayed after the resize";
  pty.Type("k");
  while (keys.empty()) ASSERT_TRUE(console.Poll(keys, 1000));
  EXPECT_EQ(texts(), std::vector<std::string>{"k"}) << "keys act again once the screen shows";

  keys.clear();
  pty.Resize(60, 20);
  raise(SIGWINCH);
  EXPECT_TRUE(console.Poll(keys, 100));
  pty.Type("\x1b");
  EXPECT_FALSE(console.Poll(keys, 1000)) << "Escape ends the input";
  EXPECT_FALSE(console.Poll(keys, 0));
  EXPECT_EQ(texts(), std::vector<std::string>{});
}

// --- restoring the terminal ---

termios Settings(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

void ExpectSameSettings(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0) << "control characters";
}

constexpr const char* kRestored = "\x1b[r\x1b[0m\x1b[?7h\x1b[?25h\x1b[43;1H\r\n";

TEST(TerminalRestoreTest, StopPutsTheTerminalBack) {
  Pty pty;
  const termios before = Settings(pty.slave());
  TerminalConsole console(OptionsFor(pty));
  TerminalError error;
  ASSERT_TRUE(console.Start(error));
  const termios raw = Settings(pty.slave());
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  console.Present(View(UniformGrid()));
  pty.Take();
  console.Stop();
  EXPECT_EQ(pty.Take(), kRestored);
  ExpectSameSettings(Settings(pty.slave()), before);
  console.Stop();
  EXPECT_EQ(pty.Take(), "") << "a second Stop sends nothing";
}

TEST(TerminalRestoreTest, StartFailsClearlyOnANonTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TerminalOptions o;
  o.in_fd = fds[0];
  o.out_fd = fds[1];
  TerminalConsole console(o);
  TerminalError error;
  EXPECT_FALSE(console.Start(error));
  EXPECT_EQ(error.step, TerminalStep::kReadSettings);
  EXPECT_EQ(error.error, ENOTTY);
  close(fds[0]);
  close(fds[1]);
}

struct ChildResult {
  int status = 0;
  std::string output;
};

// Runs `body` in a child process on the pseudo-terminal and collects what it
// wrote until it ended; `typed` is sent once the child has started.
ChildResult RunInChild(Pty& pty, const std::function<void(TerminalConsole&)>& body,
                       std::string typed = "", bool keyboard_protocol = false) {
  if (keyboard_protocol) pty.AnswerQueriesWith("\x1b[?0u\x1b[?62;22c");
  pty.Take();
  const pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    TerminalOptions o = OptionsFor(pty);
    if (keyboard_protocol) o.reply_wait_seconds = 5;  // the answer ends the wait long before
    TerminalConsole console(o);
    TerminalError error;
    if (!console.Start(error)) _exit(99);
    InstallSignalHandlers();
    console.Present(View(UniformGrid('.')));
    body(console);
    _exit(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!typed.empty()) pty.Type(typed);
  ChildResult r;
  waitpid(pid, &r.status, 0);
  r.output = pty.Take();
  return r;
}

// Every way out through a signal restores the terminal with the same bytes
// and settings; termination requests end with 128 + the signal number.
TEST(TerminalRestoreTest, SignalsRestoreTheTerminal) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
    int exit_code;  // -1: killed by crash_signal
    int crash_signal;
  };
  auto wait_keys = [](TerminalConsole& c) {
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 100; ++i) c.Poll(keys, 50);
  };
  const Case cases[] = {
      {"SIGTERM", [](TerminalConsole&) { raise(SIGTERM); }, "", 128 + SIGTERM, 0},
      {"SIGHUP", [](TerminalConsole&) { raise(SIGHUP); }, "", 128 + SIGHUP, 0},
      {"SIGINT", [](TerminalConsole&) { raise(SIGINT); }, "", 128 + SIGINT, 0},
      {"SIGQUIT", [](TerminalConsole&) { raise(SIGQUIT); }, "", 128 + SIGQUIT, 0},
      {"Ctrl+C typed", wait_keys, "\x03", 128 + SIGINT, 0},
      {"Ctrl+C in the kitty protocol", wait_keys, "\x1b[99;5u", 128 + SIGINT, 0},
      {"SIGSEGV", [](TerminalConsole&) { raise(SIGSEGV); }, "", -1, SIGSEGV},
      {"abort", [](TerminalConsole&) { abort(); }, "", -1, SIGABRT},
  };
  for (const Case& c : cases) {
    Pty pty;
    const termios before = Settings(pty.slave());
    const ChildResult r = RunInChild(pty, c.body, c.typed);
    if (c.exit_code >= 0) {
      ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
      EXPECT_EQ(WEXITSTATUS(r.status), c.exit_code) << c.name;
    } else {
      ASSERT_TRUE(WIFSIGNALED(r.status)) << c.name;
      EXPECT_EQ(WTERMSIG(r.status), c.crash_signal) << c.name;
    }
    ASSERT_GE(r.output.size(), std::strlen(kRestored)) << c.name;
    EXPECT_EQ(r.output.substr(r.output.size() - std::strlen(kRestored)), kRestored) << c.name;
    ExpectSameSettings(Settings(pty.slave()), before);
  }
}

// Every other signal whose default ends the process ends it by that default,
// but only after the terminal is back: settings, cursor, autowrap and the
// keyboard mode popped. SIGPIPE and SIGXFSZ end nothing: the write that
// caused them fails instead.
TEST(TerminalRestoreTest, EveryEndingSignalRestoresTheTerminalFirst) {
  struct Case {
    const char* name;
    int signal_number;
    bool in_safe_section = false;
  };
  const Case cases[] = {
      {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2},
      {"SIGALRM", SIGALRM},     {"SIGXCPU", SIGXCPU},
      {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGTRAP", SIGTRAP},     {"SIGSYS", SIGSYS},
      {"SIGSTKFLT", SIGSTKFLT}, {"SIGPWR", SIGPWR},
      {"SIGIO", SIGIO},         {"SIGRTMIN", SIGRTMIN},
      {"SIGRTMAX", SIGRTMAX},   {"SIGUSR1 in a safe section", SIGUSR1, true},
  };
  const std::string restored = std::string("\x1b[<u") + kRestored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = Settings(pty.slave());
    const ChildResult r = RunInChild(
        pty,
        [&c](TerminalConsole& console) {
          if (!console.KeyboardProtocolActive()) _exit(98);
          std::optional<DeferTermination> section;
          if (c.in_safe_section) section.emplace();
          raise(c.signal_number);
          console.Beep();  // reached only inside a section: the end waits for it
        },
        "", true);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
    EXPECT_EQ(WTERMSIG(r.status), c.signal_number);
    ASSERT_GE(r.output.size(), restored.size());
    EXPECT_EQ(r.output.substr(r.output.size() - restored.size()), restored);
    EXPECT_EQ(r.output.find('\a') != std::string::npos, c.in_safe_section);
    ExpectSameSettings(Settings(pty.slave()), before);
  }
}

TEST(TerminalRestoreTest, PipeAndFileSizeSignalsAreIgnored) {
  for (int signal_number : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(signal_number);
    Pty pty;
    const ChildResult r = RunInChild(pty, [signal_number](TerminalConsole& console) {
      raise(signal_number);
      console.Beep();
      console.Stop();
    });
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    const size_t bell = r.output.rfind('\a');
    ASSERT_NE(bell, std::string::npos) << "the program went on";
    EXPECT_EQ(r.output.substr(bell + 1), kRestored) << "only Stop restored";
  }
}

// A request inside a safe section waits for the outermost one to end.
TEST(TerminalRestoreTest, TerminationWaitsForTheSafeSection) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
  };
  const Case cases[] = {
      {"SIGTERM in nested sections",
       [](TerminalConsole& c) {
         DeferTermination outer;
         {
           DeferTermination inner;
           raise(SIGTERM);
           raise(SIGHUP);  // the first request is the one carried out
         }
         if (TerminationPending()) c.Beep();
       },
       ""},
      {"Ctrl+C in a section",
       [](TerminalConsole& c) {
         DeferTermination guard;
         std::vector<KeyEvent> keys;
         while (!TerminationPending()) c.Poll(keys, 50);
         EXPECT_TRUE(keys.empty());
         c.Beep();
       },
       "\x03"},
  };
  for (const Case& c : cases) {
    Pty pty;
    const ChildResult r = RunInChild(pty, c.body, c.typed);
    ASSERT_TRUE(WIFEXITED(r.status)) << c.name;
    const int code = WEXITSTATUS(r.status);
    EXPECT_TRUE(code == 128 + SIGTERM || code == 128 + SIGINT) << c.name << " exit " << code;
    const size_t bell = r.output.rfind('\a');
    ASSERT_NE(bell, std::string::npos) << c.name << ": the section ran to its end";
    EXPECT_NE(r.output.find(kRestored, bell), std::string::npos) << c.name;
  }
}

// --- suspend and resume ---

// Everything written until `needle` shows up (or five seconds pass).
std::string TakeUntil(Pty& pty, std::string_view needle) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    out += pty.Take();
  }
  return out;
}

constexpr const char* kKeyboardPush = "\x1b[>29u";
constexpr const char* kKeyboardPop = "\x1b[<u";
constexpr const char* kEraseDisplay = "\x1b[2J";

size_t Occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct SuspendCase {
  const char* name;
  bool keyboard_protocol;  // the terminal answers the keyboard query
  bool in_safe_section;
  bool stop;                  // SIGTSTP first; otherwise a bare SIGCONT
  bool tstp_ignored = false;  // started as a job without job control
  bool asked = false;         // the program's own Suspend (its Ctrl+Z), not a signal from outside
};

// Kills and reaps a child that a failed check left running or stopped.
struct ChildGuard {
  pid_t pid;
  bool reaped = false;
  int Wait(int options = 0) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, options), pid);
    reaped = WIFEXITED(status) || WIFSIGNALED(status);
    return status;
  }
  ~ChildGuard() {
    if (reaped) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A child in a process group of its own (so that SIGTSTP may stop it) shows
// a grid, rings once drawn, and runs its input loop until "q" arrives; "z"
// makes it suspend itself.
pid_t StartDrawingChild(Pty& pty, const SuspendCase& c, const Grid& g) {
  if (c.keyboard_protocol) pty.AnswerQueriesWith("\x1b[?0u\x1b[?62;22c");
  pty.Take();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  if (c.tstp_ignored) signal(SIGTSTP, SIG_IGN);
  TerminalOptions o = OptionsFor(pty);
  if (c.keyboard_protocol) o.reply_wait_seconds = 5;  // the answer ends the wait long before
  TerminalConsole console(o);
  TerminalError error;
  if (!console.Start(error)) _exit(99);
  InstallSignalHandlers();
  std::optional<DeferTermination> section;
  if (c.in_safe_section) section.emplace();
  console.Present(View(g));
  console.Beep();
  constexpr int kPolls = 200;
  std::vector<KeyEvent> keys;
  for (int i = 0; i < kPolls; ++i) {
    console.Poll(keys, 50);
    for (const KeyEvent& k : keys) {
      if (k.text == "q") _exit(0);
      if (k.text == "z") console.Suspend();
    }
    keys.clear();
  }
  _exit(3);
}

// A suspend from outside leaves the terminal as an exit would; the continue
// brings raw mode, the keyboard mode and the whole screen back, and keys
// typed after it arrive.
TEST(TerminalSuspendTest, SuspendRestoresAndContinueRedraws) {
  const SuspendCase cases[] = {
      {"plain", false, false, true},
      {"keyboard protocol", true, false, true},
      {"inside a safe section", false, true, true},
      {"bare continue with the keyboard protocol", true, false, false},
      {"asked by the program", false, false, true, false, true},
      {"asked by the program, keyboard protocol", true, false, true, false, true},
  };
  for (const SuspendCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    const termios before = Settings(pty.slave());
    const Grid g = RandomGrid(5);
    ChildGuard child{StartDrawingChild(pty, c, g)};
    const pid_t pid = child.pid;
    ASSERT_NE(TakeUntil(pty, "\a").find('\a'), std::string::npos) << "the child drew its grid";
    const termios raw = Settings(pty.slave());
    if (c.stop) {
      if (c.asked) {
        pty.Type("z");
      } else {
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
      }
      const int status = child.Wait(WUNTRACED);
      ASSERT_TRUE(WIFSTOPPED(status));
      EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
      const std::string restore = std::string(c.keyboard_protocol ? kKeyboardPop : "") + kRestored;
      EXPECT_EQ(TakeUntil(pty, kRestored), restore);
      ExpectSameSettings(Settings(pty.slave()), before);
    }
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const std::string resumed = TakeUntil(pty, kEraseDisplay);
    Vt fresh;
    fresh.Feed(resumed);
    ExpectShows(fresh, g);
    const bool push_again = c.stop && c.keyboard_protocol;
    EXPECT_EQ(Occurrences(resumed, kKeyboardPush), push_again ? 1u : 0u);
    EXPECT_EQ(Occurrences(resumed, kKeyboardPop), 0u);
    EXPECT_EQ(Settings(pty.slave()).c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw again";
    ExpectSameSettings(Settings(pty.slave()), raw);
    pty.Type("q");
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the key typed after the continue arrived";
  }
}

// Started with SIGTSTP ignored, the program stays unstoppable and raw: no
// restore, no stop that nobody could continue.
TEST(TerminalSuspendTest, IgnoredSuspendStaysIgnored) {
  Pty pty;
  const SuspendCase c{"ignored", false, false, true, true};
  ChildGuard child{StartDrawingChild(pty, c, RandomGrid(3))};
  ASSERT_NE(TakeUntil(pty, "\a").find('\a'), std::string::npos) << "the child drew its grid";
  ASSERT_EQ(kill(child.pid, SIGTSTP), 0);
  pty.Type("z");  // nor may the program's own suspend stop it
  pty.Type("q");
  const int status = child.Wait(WUNTRACED);
  ASSERT_TRUE(WIFEXITED(status)) << "not stopped";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.Take().find(kRestored), std::string::npos);
  EXPECT_EQ(Settings(pty.slave()).c_lflag & (ICANON | ECHO), 0u);
}

// A console that has stopped leaves a later suspend to the default stop,
// with the terminal as Stop left it.
TEST(TerminalSuspendTest, SuspendAfterStopChangesNothing) {
  Pty pty;
  const termios before = Settings(pty.slave());
  pty.Take();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    TerminalConsole console(OptionsFor(pty));
    TerminalError error;
    if (!console.Start(error)) _exit(99);
    console.Stop();
    raise(SIGTSTP);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  const std::string out = pty.Take();
  EXPECT_EQ(Occurrences(out, kRestored), 1u) << "only Stop's own restore";
  EXPECT_EQ(Occurrences(out, kEraseDisplay), 0u) << "no redraw after the console stopped";
  ExpectSameSettings(Settings(pty.slave()), before);
}

// --- resizing the window ---

// How a played terminal answers a request to resize its window.
enum class ResizeAnswer {
  kFollows,       // the window changes, and its report with it
  kReportsOnly,   // the report changes to what was asked, the window stays (konsole)
  kReportsFirst,  // as kReportsOnly for the first request, later ones are ignored
  kRefuses,       // nothing changes
};

// A terminal window: its real size, the report TIOCGWINSZ gives of it, and
// the answers to the text-area and device-attributes questions.
class PlayedWindow {
 public:
  static constexpr int kCellWidth = 8, kCellHeight = 17;  // pixels

  PlayedWindow(Pty& pty, WindowCells start, ResizeAnswer answer, bool ioctl_pixels,
               bool answers_text_area)
      : pty_(pty),
        real_(start),
        answer_(answer),
        ioctl_pixels_(ioctl_pixels),
        answers_text_area_(answers_text_area) {
    Report(start);
    pty.Play([this](std::string_view out) { See(out); });
  }
  ~PlayedWindow() {
    pty_.Play(nullptr);
    for (std::thread& t : late_answers_) t.join();
  }
  // How long the window takes to follow a resize request.
  std::chrono::milliseconds answer_delay{0};

  WindowCells real() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return real_;
  }
  // The process told of a change, as the terminal's line discipline would.
  std::atomic<pid_t> process{getpid()};

 private:
  void Report(WindowCells cells) {
    pty_.Resize(cells.cols, cells.rows, ioctl_pixels_ ? real_.cols * kCellWidth : 0,
                ioctl_pixels_ ? real_.rows * kCellHeight : 0);
  }
  void See(std::string_view out) {
    unseen_ += out;
    for (size_t at; (at = unseen_.find('\x1b')) != std::string::npos;) {
      const size_t end = unseen_.find_first_of("tc", at);
      if (end == std::string::npos) break;
      Answer(unseen_.substr(at, end - at + 1));
      unseen_.erase(0, at + 1);
    }
    if (unseen_.find('\x1b') == std::string::npos) unseen_.clear();
  }
  void Answer(const std::string& seq) {
    int rows = 0, cols = 0;
    if (seq == "\x1b[14t" && answers_text_area_) {
      std::lock_guard<std::mutex> lock(mutex_);
      pty_.Type("\x1b[4;" + std::to_string(real_.rows * kCellHeight) + ";" +
                std::to_string(real_.cols * kCellWidth) + "t");
    } else if (seq == "\x1b[c") {
      pty_.Type("\x1b[?62c");
    } else if (std::sscanf(seq.c_str(), "\x1b[8;%d;%dt", &rows, &cols) == 2) {
      if (answer_delay.count() == 0) return Resize({cols, rows});
      late_answers_.emplace_back([this, cols, rows] {
        std::this_thread::sleep_for(answer_delay);
        Resize({cols, rows});
      });
    }
  }
  void Resize(WindowCells asked) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      if (answer_ == ResizeAnswer::kRefuses) return;
      if (answer_ == ResizeAnswer::kReportsFirst && requests_ > 1) return;
      if (answer_ == ResizeAnswer::kFollows) real_ = asked;
      Report(asked);
    }
    kill(process, SIGWINCH);
  }

  Pty& pty_;
  mutable std::mutex mutex_;
  WindowCells real_;
  ResizeAnswer answer_;
  bool ioctl_pixels_;
  bool answers_text_area_;
  int requests_ = 0;
  std::string unseen_;
  std::vector<std::thread> late_answers_;
};

TerminalOptions ResizingOptions(const Pty& pty) {
  TerminalOptions o = OptionsFor(pty);
  o.resize_wait_seconds = 1;  // the window's change ends the wait long before
  o.reply_wait_seconds = 5;   // and so does the answer to a question
  return o;
}

std::string ResizeTo(WindowCells size) {
  return "\x1b[8;" + std::to_string(size.rows) + ";" + std::to_string(size.cols) + "t";
}

constexpr WindowCells kSmallWindow{110, 28};

// A resize is believed only when the window really changed; one the terminal
// only claimed is taken back, the notice goes on the window as it is, and no
// row is drawn below it. Only a window the program really resized gets its
// old size back when the program ends.
TEST(TerminalResizeTest, AResizeCountsOnlyWhenTheWindowChanged) {
  struct Case {
    const char* name;
    ResizeAnswer answer;
    bool ioctl_pixels;
    bool answers_text_area;
    bool resized;  // the window grew: the frame shows, the exit puts the size back
  };
  const Case cases[] = {
      {"says yes, pixels stay", ResizeAnswer::kReportsOnly, true, false, false},
      {"says yes, pixels stay, the put back ignored", ResizeAnswer::kReportsFirst, true, false,
       false},
      {"says yes, no pixels reported, the text area stays", ResizeAnswer::kReportsOnly, false, true,
       false},
      {"refuses", ResizeAnswer::kRefuses, true, true, false},
      {"resizes, the pixels follow", ResizeAnswer::kFollows, true, false, true},
      {"resizes, the text area follows", ResizeAnswer::kFollows, false, true, true},
      {"resizes, tells no pixels at all", ResizeAnswer::kFollows, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, c.answer, c.ioctl_pixels, c.answers_text_area);
    TerminalConsole console(ResizingOptions(pty));
    TerminalError error;
    ASSERT_TRUE(console.Start(error)) << static_cast<int>(error.step) << " " << error.error;
    const Grid g = RandomGrid(21);
    console.Present(View(g));
    const std::string start = pty.Take();
    const WindowCells real = window.real();
    EXPECT_EQ(real == kSmallWindow, !c.resized);
    Vt vt(real.cols, real.rows);
    vt.Feed(start);
    ASSERT_TRUE(vt.errors.empty()) << vt.errors.front();
    EXPECT_NE(start.find(ResizeTo({110, 43})), std::string::npos) << "asked for 43 rows";
    const bool claimed =
        c.answer == ResizeAnswer::kReportsOnly || c.answer == ResizeAnswer::kReportsFirst;
    EXPECT_EQ(start.find(ResizeTo(kSmallWindow)) != std::string::npos, claimed)
        << "the claimed size taken back";
    const bool notice = vt.RowText(1).starts_with("Het venster is te klein");
    EXPECT_EQ(notice, !c.resized) << vt.RowText(1);
    if (notice) {
      EXPECT_NE(vt.RowText(1).find("(nu 110 x 28)"), std::string::npos) << vt.RowText(1);
    } else {
      ExpectShows(vt, g);
    }

    console.Stop();
    const std::string exit = pty.Take();
    const std::string put_back = c.resized ? ResizeTo(kSmallWindow) : "";
    EXPECT_EQ(exit, kRestored + put_back);
    EXPECT_EQ(window.real(), kSmallWindow) << "the window as it was found";
  }
}

// A window that answers after the wait is judged when its answer comes: a
// real resize shows the frame and is put back at the end, a claimed one is
// taken back; a resize of the user's own to another size is no answer.
TEST(TerminalResizeTest, ALateAnswerIsJudgedWhenItComes) {
  struct Case {
    const char* name;
    ResizeAnswer answer;
    std::optional<WindowCells> user_resize;  // after the request went unanswered
    bool frame;                              // the screen shows in the end
    bool put_back;                           // the exit puts the old size back
  };
  const Case cases[] = {
      {"resizes late", ResizeAnswer::kFollows, std::nullopt, true, true},
      {"claims late, pixels stay", ResizeAnswer::kReportsOnly, std::nullopt, false, false},
      {"refuses, then the user resizes", ResizeAnswer::kRefuses, WindowCells{120, 50}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, c.answer, true, false);
    window.answer_delay = std::chrono::milliseconds(500);
    TerminalOptions o = ResizingOptions(pty);
    o.resize_wait_seconds = 0.05;  // gone by long before the answer
    TerminalConsole console(o);
    TerminalError error;
    ASSERT_TRUE(console.Start(error)) << static_cast<int>(error.step) << " " << error.error;
    const Grid g = RandomGrid(23);
    console.Present(View(g));
    Vt first(kSmallWindow.cols, kSmallWindow.rows);
    first.Feed(pty.Take());
    ASSERT_TRUE(first.errors.empty()) << first.errors.front();
    EXPECT_TRUE(first.RowText(1).starts_with("Het venster is te klein")) << "no answer yet";

    if (c.user_resize) {
      pty.Resize(c.user_resize->cols, c.user_resize->rows, c.user_resize->cols * 8,
                 c.user_resize->rows * 17);
      raise(SIGWINCH);
    }
    std::vector<KeyEvent> keys;
    // The answer, its redraw, and for a claimed size the answer to taking it back.
    for (int i = 0; i < 20; ++i) console.Poll(keys, 100);
    const WindowCells real = c.user_resize ? *c.user_resize : window.real();
    Vt later(real.cols, real.rows);
    later.Feed(pty.Take());
    ASSERT_TRUE(later.errors.empty()) << later.errors.front();
    if (c.frame) {
      ExpectShows(later, g);
    } else {
      EXPECT_NE(later.RowText(1).find("(nu 110 x 28)"), std::string::npos) << later.RowText(1);
    }
    console.Stop();
    EXPECT_EQ(pty.Take(), kRestored + (c.put_back ? ResizeTo(kSmallWindow) : ""));
  }
}

// Judging a late answer asks a terminal without pixels for its text area and
// reads what was waiting, a key too: the wait that saw both the answer and
// the key then reads no more, so a quick poll does not block for a next key.
TEST(TerminalResizeTest, JudgingALateAnswerDoesNotWaitForAnotherKey) {
  Pty pty;
  PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, false, true);
  window.answer_delay = std::chrono::milliseconds(300);
  TerminalOptions o = ResizingOptions(pty);
  o.resize_wait_seconds = 0.05;  // gone by long before the answer
  TerminalConsole console(o);
  TerminalError error;
  ASSERT_TRUE(console.Start(error)) << static_cast<int>(error.step) << " " << error.error;
  console.Present(View(RandomGrid(29)));
  while (window.real() == kSmallWindow) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the wake-up is written
  pty.Type("k");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and the key is there
  std::thread later_key([&pty] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pty.Type("z");  // what a blocked read would have waited for
  });
  std::vector<KeyEvent> keys;
  console.Poll(keys, 0);
  console.Poll(keys, 0);
  later_key.join();
  std::vector<std::string> texts;
  for (const KeyEvent& k : keys) texts.push_back(k.text);
  EXPECT_EQ(texts, std::vector<std::string>{"k"});
  console.Stop();
  EXPECT_NE(pty.Take().find(kRestored + ResizeTo(kSmallWindow)), std::string::npos)
      << "judged as a real resize";
}

// Every way out puts back the size of a window the program resized: the
// normal stop, the signals that end it, Ctrl+C, a crash. A suspend leaves
// the size for the continue.
TEST(TerminalResizeTest, EveryWayOutPutsTheSizeBack) {
  struct Case {
    const char* name;
    std::function<void(TerminalConsole&)> body;
    std::string typed;
  };
  auto wait_keys = [](TerminalConsole& c) {
    std::vector<KeyEvent> keys;
    for (int i = 0; i < 100; ++i) c.Poll(keys, 50);
  };
  const Case cases[] = {
      {"Stop (Escape, the end of input)", [](TerminalConsole& c) { c.Stop(); }, ""},
      {"SIGTERM", [](TerminalConsole&) { raise(SIGTERM); }, ""},
      {"SIGHUP", [](TerminalConsole&) { raise(SIGHUP); }, ""},
      {"SIGUSR1", [](TerminalConsole&) { raise(SIGUSR1); }, ""},
      {"Ctrl+C typed", wait_keys, "\x03"},
      {"SIGSEGV", [](TerminalConsole&) { raise(SIGSEGV); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, true, false);
    pty.Take();
    const pid_t pid = fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      TerminalConsole console(ResizingOptions(pty));
      TerminalError error;
      if (!console.Start(error)) _exit(99);
      InstallSignalHandlers();
      console.Present(View(UniformGrid('.')));
      c.body(console);
      _exit(0);
    }
    window.process = pid;
    ChildGuard child{pid};
    std::string out = TakeUntil(pty, ResizeTo({110, 43}));
    ASSERT_NE(out.find(ResizeTo({110, 43})), std::string::npos);
    if (!c.typed.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pty.Type(c.typed);
    }
    child.Wait();
    out += pty.Take();
    const std::string restored = kRestored + ResizeTo(kSmallWindow);
    ASSERT_GE(out.size(), restored.size());
    EXPECT_EQ(out.substr(out.size() - restored.size()), restored);
    EXPECT_EQ(window.real(), kSmallWindow);
  }
}

TEST(TerminalResizeTest, ASuspendKeepsTheSizeForTheContinue) {
  Pty pty;
  PlayedWindow window(pty, kSmallWindow, ResizeAnswer::kFollows, true, false);
  pty.Take();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    TerminalConsole console(ResizingOptions(pty));
    TerminalError error;
    if (!console.Start(error)) _exit(99);
    InstallSignalHandlers();
    console.Present(View(UniformGrid('.')));
    console.Beep();
    console.Suspend();
    console.Stop();
    _exit(0);
  }
  window.process = pid;
  ChildGuard child{pid};
  std::string out = TakeUntil(pty, "\a");
  ASSERT_NE(out.find('\a'), std::string::npos) << "the child drew its grid";
  const int status = child.Wait(WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status));
  out += pty.Take();  // all of it: written before the stop
  EXPECT_EQ(out.substr(out.find('\a') + 1), kRestored) << "no resize before the stop";
  EXPECT_EQ(window.real(), (WindowCells{110, 43}));
  kill(pid, SIGCONT);
  child.Wait();
  EXPECT_NE(pty.Take().find(kRestored + ResizeTo(kSmallWindow)), std::string::npos);
  EXPECT_EQ(window.real(), kSmallWindow);
}

}  // namespace
}  // namespace he
