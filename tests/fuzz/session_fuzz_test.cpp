// A seeded random driver: long random key streams, commands and their answers
// included, on small random files. Beside the editor runs a model of its own,
// written from the editor's rules and fed only with the keys the test sends
// and the file it created: the main loop's page, the movements, the address
// and the count prompts, edit mode (cursor ring, fields, typed digits and
// characters, Backspace marks), the write-back with its confirmation, the
// truncation, delete and insert, the undo and redo of each, and the page
// store. Before every key the main loop waits for, the page on the screen
// must be the model's; after every pass the file on disk must be the model's,
// and the pass must have used the keys the model says. The page is its digits
// and its characters, each cell with its colour. The model reads nothing of
// the editor but that screen and that file. A search is the one command it
// does not predict: it takes the keys the search used and the page it shows
// from the screen.
//
// HE_FUZZ_SECONDS sets the time budget (default 4), HE_FUZZ_SEED the first seed.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "screen/console.h"
#include "screen/keys.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

using test::Session;

// --- The screen as the model sees it ---------------------------------------

constexpr int kPage = 512;
constexpr int kLine = 16;
constexpr int kFirstPageRow = 4;
constexpr int kFirstDigitCol = 15;  // high digit of a line's first byte
constexpr int kAddressCol = 2;
constexpr int kAddressWidth = 11;
constexpr int kNormalCell = 7 + 16 * 1;  // light grey on blue: a byte inside the file
constexpr int kShadedCell = 8 + 16 * 1;  // dark grey on blue: beyond the end, or cut off

int RowOf(int offset) {
  return kFirstPageRow + offset / kLine;
}
int DigitCol(int offset, int nibble) {
  return kFirstDigitCol + 3 * (offset % kLine) + nibble;
}

char HexDigitChar(int v) {
  return "0123456789ABCDEF"[v & 0xF];
}
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One cell of the page: its character and attribute.
struct ScreenCell {
  char ch = '0';
  int attr = kNormalCell;
};
// The 1024 digit cells in reading order: byte i's high digit is 2i, its low 2i + 1.
using DigitCells = std::array<ScreenCell, 2 * kPage>;
// The 512 character cells, byte i's at column 64 + i % 16.
using CharCells = std::array<ScreenCell, kPage>;
constexpr int kFirstCharCol = 64;

// The character a byte shows as: itself, but the five bytes the printing
// treats as controls (7 to 10 and 13) show as a blank.
char ShownChar(unsigned char b) {
  return (b >= 7 && b <= 10) || b == 13 ? ' ' : static_cast<char>(b);
}

// --- Number reading, restated: hexadecimal digits up to the first other
// character, taken as signed 64 bits; or a decimal number with optional sign,
// fraction and exponent (e, E, d or D) after leading blanks; nothing readable is 0.

double ReadHex(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    const int d = HexDigitValue(c);
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
  }
  return static_cast<double>(static_cast<int64_t>(value));
}

double ReadDecimal(const std::string& text) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  std::string number;
  auto digits = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') number += text[i++];
  };
  if (text[i] == '+' || text[i] == '-') number += text[i++];
  digits();
  if (i < text.size() && text[i] == '.') {
    number += text[i++];
    digits();
  }
  if (i < text.size() && std::string_view("eEdD").find(text[i]) != std::string_view::npos) {
    std::string exponent = "e";
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
    const size_t first_digit = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') exponent += text[j++];
    if (j > first_digit) number += exponent;
  }
  return std::strtod(number.c_str(), nullptr);  // "", "-" and "." read as 0
}

// A typed count or address: nearest whole number, a half to the even one.
std::optional<uint64_t> WholeNumber(double value) {
  const double whole = std::nearbyint(value);
  if (!(whole >= 0 && whole < 9.2e18)) return std::nullopt;
  return static_cast<uint64_t>(whole);
}

// --- The model --------------------------------------------------------------

// What the model counted, for the summary line.
struct Totals {
  long keys = 0;
  long passes = 0;
  long pages_checked = 0;
  long edit_sessions = 0;
  long commands_checked = 0;  // F2, v, t and truncations whose file was predicted
  long file_changes = 0;
  long searches = 0;
};

class Model {
 public:
  Model(std::string file, std::vector<KeyEvent> keys)
      : file_(std::move(file)), keys_(std::move(keys)) {}

  enum class Pass { kDone, kEnded, kOutOfKeys, kSearch };

  // The main loop's first steps: the page it reads (or keeps) and shows.
  void BeginPass() {
    page_kept_ = reload_skip_ > 0;
    if (page_kept_) {
      --reload_skip_;
    } else {
      page_.assign(kPage, '\0');
      for (int i = 0; i < kPage; ++i)
        if (position_ + static_cast<uint64_t>(i) < file_.size())
          page_[static_cast<size_t>(i)] = file_[position_ + static_cast<size_t>(i)];
    }
    shown_ = RenderedCells();
    shown_chars_ = RenderedChars();
  }

  // The rest of the pass: the key and the command it starts.
  Pass Dispatch(Totals& totals) {
    const KeyEvent* key = NextKey();
    if (!key) return Pass::kOutOfKeys;
    const std::string& k = key->text;
    if (k.size() == 2) return ExtendedKey(static_cast<unsigned char>(k[1]), totals);
    const char c = k[0];
    if (c == 'A' || c == 'a' || c == 'H' || c == 'h') {
      ++totals.searches;
      return Pass::kSearch;
    }
    switch (c) {
      case '\x1b':
        return Pass::kEnded;
      case '\x1a':
        // Ctrl+Z suspends, and the pass runs again as if no key had come.
        if (page_kept_) ++reload_skip_;
        return Pass::kDone;
      case 'e':
      case 'E':
        ++totals.edit_sessions;
        if (!EditPage()) return Pass::kOutOfKeys;
        reload_skip_ = 1;
        return Pass::kDone;
      case 'q':
      case 'Q':
        hex_mode_ = !hex_mode_;
        return Pass::kDone;
      case 'i':
      case 'I':
        return EnterAddress();
      case 'v':
      case 'V':
      case 't':
      case 'T':
        ++totals.commands_checked;
        return Restructure(c == 't' || c == 'T');
      case 'x':
      case 'X':
        return ReadLine() ? Pass::kDone : Pass::kOutOfKeys;
      case 'u':
      case 'U':
        ++totals.commands_checked;
        return Undo();
      case 'r':
      case 'R':
        ++totals.commands_checked;
        return Redo();
      default:
        return Pass::kDone;  // no command: the page is read and shown again
    }
  }

  // After a search: the keys it used, and the page it left in view.
  void AfterSearch(size_t keys_used, uint64_t shown_position) {
    next_ = keys_used;
    position_ = shown_position;
  }

  const std::string& file() const { return file_; }
  const DigitCells& shown() const { return shown_; }
  const CharCells& shown_chars() const { return shown_chars_; }
  uint64_t position() const { return position_; }
  bool hex_mode() const { return hex_mode_; }
  size_t keys_used() const { return next_; }
  std::string State() const {
    return "page " + std::to_string(position_) + " length " + std::to_string(file_.size()) +
           " extent " + std::to_string(edit_extent_) + " last " +
           std::to_string(last_byte_reached_) + " mark " + std::to_string(truncate_offset_) +
           " flag " + std::to_string(edit_session_flag_);
  }

 private:
  const KeyEvent* NextKey() { return next_ < keys_.size() ? &keys_[next_++] : nullptr; }

  // The page drawing: digits of the page, light grey for bytes inside the
  // file and dark grey for those beyond its end.
  DigitCells RenderedCells() const {
    DigitCells cells;
    for (int i = 0; i < kPage; ++i) {
      const auto b = static_cast<unsigned char>(page_[static_cast<size_t>(i)]);
      const bool inside = position_ + static_cast<uint64_t>(i) < file_.size();
      cells[2 * i] = {HexDigitChar(b >> 4), inside ? kNormalCell : kShadedCell};
      cells[2 * i + 1] = {HexDigitChar(b), inside ? kNormalCell : kShadedCell};
    }
    return cells;
  }

  CharCells RenderedChars() const {
    CharCells cells;
    for (int i = 0; i < kPage; ++i) {
      const bool inside = position_ + static_cast<uint64_t>(i) < file_.size();
      cells[i] = {ShownChar(static_cast<unsigned char>(page_[static_cast<size_t>(i)])),
                  inside ? kNormalCell : kShadedCell};
    }
    return cells;
  }

  Pass ExtendedKey(int code, Totals& totals) {
    switch (code) {
      case keys::kPgUp:
        return Move(position_ < kPage ? 0 : position_ - kPage);
      case keys::kPgDn:
        return Move(position_ + kPage);
      case keys::kUp:
        return Move(position_ < kLine ? 0 : position_ - kLine);
      case keys::kDown:
        return Move(position_ + kLine);
      case keys::kLeft:
        return Move(position_ == 0 ? 0 : position_ - 1);
      case keys::kRight:
        return Move(position_ + 1);
      case keys::kHome:
        return Move(0);
      case keys::kEnd:
        return Move(file_.size() < kPage ? 0 : file_.size() - kPage);
      case keys::kF2:
        return WriteBack(totals);
      case keys::kF9:
        saved_page_ = page_;
        return Pass::kDone;
      case keys::kF10:
        if (!saved_page_.empty()) {
          page_ = saved_page_;
          reload_skip_ = 1;
        }
        return Pass::kDone;
      case keys::kF1:
        return NextKey() ? Pass::kDone : Pass::kOutOfKeys;  // any key closes the help
      default:
        return Pass::kDone;
    }
  }

  // Every movement forgets how far edit mode got.
  Pass Move(uint64_t to) {
    edit_extent_ = 0;
    position_ = to;
    return Pass::kDone;
  }

  // The line editor: the text typed up to Enter (or byte 10).
  std::optional<std::string> ReadLine() {
    std::string text;
    size_t point = 0;
    while (const KeyEvent* key = NextKey()) {
      const std::string& k = key->text;
      if (k == "\r" || k == "\n") return text;
      if (k.size() == 2) {
        LineEditKey(static_cast<unsigned char>(k[1]), text, point);
        continue;
      }
      const auto b = static_cast<unsigned char>(k[0]);
      if (b >= 32) {
        text.insert(point++, 1, static_cast<char>(b));
      } else if (b == '\t') {
        const size_t blanks = 8 - point % 8;
        text.insert(point, blanks, ' ');
        point += blanks;
      } else if (b == '\b' && point > 0) {
        text.erase(--point, 1);
      } else if (b == 27) {
        text.clear();
        point = 0;
      }
    }
    return std::nullopt;
  }

  static void LineEditKey(int code, std::string& text, size_t& point) {
    constexpr size_t kRow = 80;
    switch (code) {
      case keys::kDelete:
        if (point < text.size()) text.erase(point, 1);
        break;
      case keys::kLeft:
        if (point > 0) --point;
        break;
      case keys::kRight:
        if (point < text.size()) ++point;
        break;
      case keys::kHome:
        point = 0;
        break;
      case keys::kEnd:
        point = text.size();
        break;
      case keys::kUp:
        if (point >= kRow) point -= kRow;
        break;
      case keys::kDown:
        if (text.size() - point >= kRow) point += kRow;
        break;
      default:
        break;
    }
  }

  double ReadNumber(const std::string& answer) const {
    return hex_mode_ ? ReadHex(answer) : ReadDecimal(answer);
  }

  Pass EnterAddress() {
    const auto answer = ReadLine();
    if (!answer) return Pass::kOutOfKeys;
    const auto to = WholeNumber(ReadNumber(*answer));
    EXPECT_TRUE(to) << "the key stream typed an address beyond the model: " << *answer;
    position_ = to.value_or(0);
    return Pass::kDone;
  }

  // Delete or insert at the page: the whole file rebuilt with the change.
  Pass Restructure(bool insert) {
    const auto answer = ReadLine();
    if (!answer) return Pass::kOutOfKeys;
    const auto count = WholeNumber(ReadNumber(*answer));
    EXPECT_TRUE(count) << "the key stream typed a count beyond the model: " << *answer;
    const uint64_t p = position_, c = count.value_or(0), l = file_.size();
    const std::string before = file_;
    if (p >= l) {
      file_.resize(p, '\0');  // lengthened with zeros up to the page
    } else if (insert) {
      file_.insert(p, c, '\0');
    } else {
      file_.erase(p, c);
    }
    if (file_ != before) Changed(before);  // a count that changes nothing is no step
    return Pass::kDone;
  }

  // --- u: every change (a delete or insert that changed the file, a page
  // written, a cut) is a step; u puts back the file before the last one.

  void Changed(const std::string& before) {
    undo_.push_back(before);
    if (undo_.size() > kUndoSteps) undo_.erase(undo_.begin());
    redo_.clear();
  }

  Pass Undo() {
    if (!undo_.empty()) {
      redo_.push_back(file_);
      file_ = undo_.back();
      undo_.pop_back();
    }
    return Pass::kDone;
  }

  // r: the last change taken back, made again.
  Pass Redo() {
    if (!redo_.empty()) {
      undo_.push_back(file_);
      file_ = redo_.back();
      redo_.pop_back();
    }
    return Pass::kDone;
  }

  // --- Edit mode: the cursor is a page offset on a ring of 512 bytes, a digit
  // of it (high or low) in the hexadecimal field, and the active field.

  struct Cursor {
    int offset = 0;
    int nibble = 0;  // 0 high digit, 1 low digit; always 0 in the character field
    bool chars = false;
    bool marking = false;  // Backspace was given: every pass marks the cut again
  };

  static int Cell(const Cursor& c) { return 2 * c.offset + c.nibble; }
  static void ByteStep(Cursor& c, int bytes) {
    c.offset = ((c.offset + bytes) % kPage + kPage) % kPage;
  }
  // One digit right or left over the ring of 1024 digit cells.
  static void DigitStep(Cursor& c, int digits) {
    const int cell = ((Cell(c) + digits) % (2 * kPage) + 2 * kPage) % (2 * kPage);
    c.offset = cell / 2;
    c.nibble = cell % 2;
  }

  // The four movements; in the hexadecimal field each also ends a marking.
  static void Movement(Cursor& c, int code) {
    const bool moves =
        code == keys::kRight || code == keys::kLeft || code == keys::kDown || code == keys::kUp;
    if (moves && !c.chars) c.marking = false;
    switch (code) {
      case keys::kRight:
        return c.chars ? ByteStep(c, 1) : DigitStep(c, 1);
      case keys::kLeft:
        return c.chars ? ByteStep(c, -1) : DigitStep(c, -1);
      case keys::kDown:
        return ByteStep(c, kLine);
      case keys::kUp:
        return ByteStep(c, -kLine);
      default:
        return;
    }
  }

  // Cuts the page off from the cursor on, on the screen: "0" in every digit
  // cell from the cursor's digit to the end of the page, in dark grey.
  void MarkCut(const Cursor& c) {
    truncate_offset_ = c.offset;
    for (int cell = Cell(c); cell < 2 * kPage; ++cell) edit_cells_[cell] = {'0', kShadedCell};
  }

  // A key in the hexadecimal field: a digit is written and the cursor moves one
  // digit on; Tab goes to the character field; Backspace marks and moves back.
  void HexFieldKey(Cursor& c, unsigned char key) {
    if (key == '\t') {
      c.chars = true;
      c.nibble = 0;
      return;
    }
    if (key == '\b') {
      c.marking = true;
      DigitStep(c, -1);
      return;
    }
    const char digit = static_cast<char>(key >= 'a' && key <= 'f' ? key - 32 : key);
    if (HexDigitValue(digit) < 0) return;
    edit_cells_[Cell(c)] = {digit, kNormalCell};
    Movement(c, keys::kRight);
  }

  // Every code but 7 to 10, 13 and 27 types the byte.
  static bool Typeable(unsigned char key) {
    return !(key >= 7 && key <= 10) && key != 13 && key != 27;
  }

  void CharFieldKey(Cursor& c, unsigned char key) {
    if (key == '\t') {
      c.chars = false;
      return;
    }
    if (key == '\b') {
      c.marking = true;
      ByteStep(c, -1);
      return;
    }
    if (!Typeable(key)) return;
    edit_cells_[2 * c.offset] = {HexDigitChar(key >> 4), kNormalCell};
    edit_cells_[2 * c.offset + 1] = {HexDigitChar(key), kNormalCell};
    Movement(c, keys::kRight);
  }

  // Runs edit mode on the shown page; false when the keys ran out inside it.
  bool EditPage() {
    edit_cells_ = shown_;
    edit_extent_ = 0;
    truncate_offset_ = -1;
    truncate_page_ = position_;
    edit_session_flag_ = 1;
    const int last_high = 2 * (kPage - 1);
    const bool last_byte_beyond_end = edit_cells_[last_high].attr == kShadedCell &&
                                      edit_cells_[last_high + 1].attr == kShadedCell;
    Cursor c;
    std::string key;
    do {
      edit_extent_ = std::max(edit_extent_, c.offset);
      const KeyEvent* next = NextKey();
      if (!next) return false;
      key = next->text;
      // The cells under the cursor come back in the normal colours.
      edit_cells_[Cell(c)].attr = kNormalCell;
      if (c.chars) edit_cells_[Cell(c) + 1].attr = kNormalCell;
      const auto first = static_cast<unsigned char>(key[0]);
      if (key.size() == 2) {
        Movement(c, static_cast<unsigned char>(key[1]));
      } else if (c.chars) {
        CharFieldKey(c, first);
      } else {
        HexFieldKey(c, first);
      }
      if (c.marking) MarkCut(c);
    } while (key != keys::Enter && key != keys::Escape);
    if (key == keys::Enter) {
      for (int i = 0; i < kPage; ++i)
        page_[static_cast<size_t>(i)] = static_cast<char>(
            16 * HexDigitValue(edit_cells_[2 * i].ch) + HexDigitValue(edit_cells_[2 * i + 1].ch));
    }
    last_byte_reached_ = last_byte_beyond_end && edit_cells_[last_high].attr == kNormalCell &&
                         edit_cells_[last_high + 1].attr == kNormalCell;
    return true;
  }

  // --- F2: allowed on a page that starts inside the file, or beyond its end
  // after edit mode; Shift-J and Shift-A confirm; then the cut at the mark (on
  // the page it was set on), or the page written as far as it reaches.

  Pass WriteBack(Totals& totals) {
    const bool page_starts_inside = position_ < file_.size();
    const bool allowed = page_starts_inside || edit_session_flag_ == 1;
    edit_session_flag_ = 0;
    if (!allowed) {
      ++totals.commands_checked;
      return Pass::kDone;
    }
    const KeyEvent* j = NextKey();
    if (!j) return Pass::kOutOfKeys;
    if (j->text != "J" || !j->shift) return Pass::kDone;
    const KeyEvent* a = NextKey();
    if (!a) return Pass::kOutOfKeys;
    ++totals.commands_checked;
    if (a->text != "A" || !a->shift) return Pass::kDone;
    if (truncate_offset_ >= 0) {
      Changed(file_);
      file_.resize(truncate_page_ + static_cast<uint64_t>(truncate_offset_), '\0');
      truncate_offset_ = -1;
      return Pass::kDone;
    }
    WritePage();
    return Pass::kDone;
  }

  void WritePage() {
    const int64_t in_file = static_cast<int64_t>(file_.size()) - static_cast<int64_t>(position_);
    const int64_t typed = edit_extent_ + (last_byte_reached_ ? 1 : 0);
    int64_t n = typed;
    if (in_file >= kPage) {
      n = kPage;
    } else if (in_file >= 1 && edit_extent_ < in_file) {
      n = in_file;
    }
    if (n == 0) return;
    Changed(file_);  // also when it writes the very bytes the file had
    const uint64_t end = position_ + static_cast<uint64_t>(n);
    if (file_.size() < end) file_.resize(end, '\0');
    file_.replace(position_, static_cast<size_t>(n), page_, 0, static_cast<size_t>(n));
  }

  static constexpr size_t kUndoSteps = 100;

  std::string file_;
  std::vector<std::string> undo_;  // the file before each change, the last change last
  std::vector<std::string> redo_;  // the file after each change taken back, the last last
  std::vector<KeyEvent> keys_;
  size_t next_ = 0;

  uint64_t position_ = 0;
  std::string page_ = std::string(kPage, ' ');
  std::string saved_page_;
  int reload_skip_ = 0;
  bool page_kept_ = false;  // this pass showed the page without reading the file
  bool hex_mode_ = true;
  DigitCells shown_{};
  CharCells shown_chars_{};
  DigitCells edit_cells_{};

  int edit_session_flag_ = 0;
  int edit_extent_ = 0;
  int truncate_offset_ = -1;
  uint64_t truncate_page_ = 0;
  bool last_byte_reached_ = false;
};

// --- The random key streams ---------------------------------------------------

class KeyStream {
 public:
  explicit KeyStream(uint32_t seed) : rng_(seed) {}

  std::vector<KeyEvent> Generate(int passes) {
    for (int i = 0; i < passes; ++i) OnePass();
    return std::move(keys_);
  }

 private:
  void Type(const std::string& key, bool shift = false) { keys_.push_back({key, shift}); }
  int Roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  template <size_t N>
  const std::string& Pick(const std::array<std::string, N>& from) {
    return from[static_cast<size_t>(Roll(static_cast<int>(N)))];
  }
  // Any byte, controls included, but none that would start a command whose
  // answer the stream does not choose (another file, a far address, a huge count),
  // nor u and U, which take changes back: the model keeps no history.
  std::string AnyByte() {
    const char b = static_cast<char>(Roll(256));
    return std::string(1,
                       std::string_view("oOvVtTiIuU").find(b) == std::string_view::npos ? b : 'z');
  }
  std::string HexDigit() { return std::string(1, "0123456789abcdefABCDEF"[Roll(22)]); }

  // A typed answer of up to max_digits digits. Numbers that place the page or
  // size a change leave out d and e, which decimal mode reads as an exponent:
  // "9e9" would make a sparse file of gigabytes that the model cannot hold.
  void Answer(int max_digits, bool number = false) {
    const int n = Roll(max_digits + 1);
    for (int i = 0; i < n; ++i) {
      std::string digit = HexDigit();
      if (number && std::string_view("dDeE").find(digit[0]) != std::string_view::npos) digit = "c";
      Type(Roll(10) == 0 ? Pick(kLineKeys) : digit);
    }
    Type(keys::Enter);
  }

  void EditSession() {
    Type(Roll(2) ? "e" : "E");
    const int n = Roll(60);
    for (int i = 0; i < n; ++i) {
      switch (Roll(6)) {
        case 0:
          Type(Pick(kArrows));
          break;
        case 1:
          Type(Roll(2) ? keys::Tab : keys::Backspace);
          break;
        case 2:
          Type(AnyByte());
          break;
        default:
          Type(HexDigit());
          break;
      }
    }
    Type(Roll(4) ? keys::Enter : keys::Escape);
  }

  void Confirmation() {
    Type(keys::F2);
    switch (Roll(6)) {
      case 0:
        Type("J");  // without Shift: no confirmation
        Type("A", true);
        break;
      case 1:
        Type("J", true);
        Type(Roll(2) ? "a" : keys::Escape);
        break;
      default:
        Type("J", true);
        Type("A", true);
        break;
    }
  }

  void Search() {
    Type(Pick(kSearchKeys));
    if (Roll(5) == 0) {
      Type("-");
      Type(keys::Enter);
    }
    Answer(6);
    const int continues = Roll(3);
    for (int i = 0; i < continues; ++i) Type(keys::F3);
    Type(Pick(kArrows));  // used up by a shown hit, or a movement
  }

  void OnePass() {
    const int r = Roll(100);
    if (r < 27) return Type(Pick(kMoves));
    if (r < 30) return Type(Pick(kUndoKeys));
    if (r < 50) return EditSession();
    if (r < 63) return Confirmation();
    if (r < 71) {
      Type(Pick(kRestructureKeys));
      return Answer(3, true);
    }
    if (r < 75) {
      Type("i");
      return Answer(3, true);
    }
    if (r < 78) return Type("q");
    if (r < 83) return Type(Roll(2) ? keys::F9 : keys::F10);
    if (r < 91) return Search();
    if (r < 94) {
      Type(keys::F1);
      return Type(Pick(kMoves));
    }
    if (r < 96) {
      Type("x");
      Type(Roll(3) ? "*" : HexDigit());
      return Type(keys::Enter);
    }
    if (r < 97) return Type(keys::Escape);
    if (r < 98) return Type(keys::CtrlZ);
    Type(AnyByte());
  }

  inline static const std::array<std::string, 8> kMoves = {
      keys::PgUp, keys::PgDn, keys::Up, keys::Down, keys::Left, keys::Right, keys::Home, keys::End};
  inline static const std::array<std::string, 4> kArrows = {keys::Up, keys::Down, keys::Left,
                                                            keys::Right};
  inline static const std::array<std::string, 4> kSearchKeys = {"A", "a", "H", "h"};
  inline static const std::array<std::string, 4> kRestructureKeys = {"v", "V", "t", "T"};
  inline static const std::array<std::string, 4> kUndoKeys = {"u", "U", "r", "R"};
  inline static const std::array<std::string, 6> kLineKeys = {
      keys::Left, keys::Backspace, keys::Home, keys::Delete, keys::Escape, " "};
  std::mt19937 rng_;
  std::vector<KeyEvent> keys_;
};

std::string RandomFile(std::mt19937& rng) {
  static const size_t kSizes[] = {0, 1, 100, 511, 512, 513, 1000, 1030, 2000};
  const size_t size = rng() % 3 == 0 ? rng() % 3000 : kSizes[rng() % std::size(kSizes)];
  std::string bytes(size, '\0');
  const int flavour = static_cast<int>(rng() % 3);
  for (auto& b : bytes)
    b = static_cast<char>(flavour == 0   ? rng()
                          : flavour == 1 ? "Aa*\0 "[rng() % 5]
                                         : 'A' + rng() % 3);
  return bytes;
}

// --- The screen, read back ------------------------------------------------------

DigitCells ShownCells(const Session& s) {
  DigitCells cells;
  for (int i = 0; i < kPage; ++i)
    for (int nibble = 0; nibble < 2; ++nibble)
      cells[2 * i + nibble] = {static_cast<char>(s.CharAt(RowOf(i), DigitCol(i, nibble))),
                               s.AttrAt(RowOf(i), DigitCol(i, nibble))};
  return cells;
}

CharCells ShownChars(const Session& s) {
  CharCells cells;
  for (int i = 0; i < kPage; ++i) {
    const int col = kFirstCharCol + i % kLine;
    cells[i] = {static_cast<char>(s.CharAt(RowOf(i), col)), s.AttrAt(RowOf(i), col)};
  }
  return cells;
}

// The page's position from the address column of its first row.
std::optional<uint64_t> ShownPosition(const Session& s, bool hex_mode) {
  const std::string text = s.Text(kFirstPageRow, kAddressCol, kAddressWidth);
  uint64_t value = 0;
  for (char c : text) {
    const int d = hex_mode ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex_mode ? 16 : 10) + static_cast<uint64_t>(d);
  }
  return value;
}

// The first cell where the screen and the model differ, as a message.
template <size_t N>
std::string FirstDifference(const std::array<ScreenCell, N>& want,
                            const std::array<ScreenCell, N>& got, const char* field) {
  for (size_t i = 0; i < N; ++i) {
    if (want[i].ch == got[i].ch && want[i].attr == got[i].attr) continue;
    const size_t cells_per_byte = N / kPage;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%s cell %zu of byte %zu: want 0x%02X attr %d, shown 0x%02X attr %d", field,
                  i % cells_per_byte, i / cells_per_byte, static_cast<unsigned char>(want[i].ch),
                  want[i].attr, static_cast<unsigned char>(got[i].ch), got[i].attr);
    return text;
  }
  return "";
}

// Plays one session against the model; stops at the first difference.
void PlaySession(uint32_t seed, Totals& totals) {
  std::mt19937 rng(seed);
  Session s;
  const std::string start = RandomFile(rng);
  s.Fixture("f", start);
  std::vector<KeyEvent> keys = KeyStream(seed).Generate(120);
  for (const KeyEvent& k : keys) s.console.Type(k.text, k.shift);
  totals.keys += static_cast<long>(keys.size());
  Model model(start, keys);

  int passes = 0;
  const auto where = [&] {
    return "seed " + std::to_string(seed) + " pass " + std::to_string(passes) + " key " +
           std::to_string(model.keys_used()) + ": " + model.State();
  };
  bool after_search = false;
  std::string page_difference;
  // The main loop's wait for a command key: the page must be the model's.
  s.console.on_wait = [&](int delivered) {
    if (static_cast<size_t>(delivered) != model.keys_used() || !page_difference.empty()) return;
    if (after_search) {
      const auto shown = ShownPosition(s, model.hex_mode());
      if (!shown) {
        page_difference = "no address on the first page row after a search";
        return;
      }
      model.AfterSearch(model.keys_used(), *shown);
      after_search = false;
    }
    model.BeginPass();
    page_difference = FirstDifference(model.shown(), ShownCells(s), "digit");
    if (page_difference.empty())
      page_difference = FirstDifference(model.shown_chars(), ShownChars(s), "character");
    if (page_difference.empty() && ShownPosition(s, model.hex_mode()) != model.position())
      page_difference = "address column shows " + s.Text(kFirstPageRow, kAddressCol, kAddressWidth);
    ++totals.pages_checked;
  };
  s.Start("f");
  for (;;) {
    bool go_on = true;
    try {
      go_on = MainLoopPass(s.ed, CommandKeys());
    } catch (const InputClosed&) {
      break;
    }
    ASSERT_EQ(page_difference, "") << where();
    ++passes;
    ++totals.passes;
    const std::string before = model.file();
    const Model::Pass pass = model.Dispatch(totals);
    if (pass == Model::Pass::kOutOfKeys) break;
    if (pass == Model::Pass::kSearch) {
      model.AfterSearch(static_cast<size_t>(s.console.delivered), 0);
      after_search = true;
    }
    ASSERT_EQ(model.keys_used(), static_cast<size_t>(s.console.delivered))
        << "the pass used another number of keys than the model; " << where();
    const std::string actual = s.FileBytes("f");
    if (actual != before) ++totals.file_changes;
    ASSERT_EQ(actual.size(), model.file().size()) << where();
    ASSERT_TRUE(actual == model.file())
        << where() << "\n  want " << test::Show(model.file()) << "\n  file " << test::Show(actual);
    ASSERT_EQ(go_on, pass != Model::Pass::kEnded) << where();
    if (!go_on) break;
  }
}

TEST(SessionFuzzTest, RandomSessionsMatchTheModel) {
  const char* budget_env = std::getenv("HE_FUZZ_SECONDS");
  const char* seed_env = std::getenv("HE_FUZZ_SEED");
  const double budget = budget_env ? std::atof(budget_env) : 4.0;
  uint32_t seed = seed_env ? static_cast<uint32_t>(std::strtoul(seed_env, nullptr, 10)) : 1;
  Totals totals;
  int sessions = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget) {
    PlaySession(seed++, totals);
    if (HasFatalFailure()) return;
    ++sessions;
  }
  std::printf(
      "session fuzz: %d sessions, %ld keys, %ld passes, %ld pages and %ld commands checked "
      "against the model (%ld edit sessions, %ld searches), %ld file changes\n",
      sessions, totals.keys, totals.passes, totals.pages_checked, totals.commands_checked,
      totals.edit_sessions, totals.searches, totals.file_changes);
  EXPECT_GT(totals.commands_checked, 0);
}

}  // namespace
}  // namespace he
