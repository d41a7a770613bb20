// Whole search sessions through the real main loop: the window geometry, the
// report on row 41, the page chosen for a hit, its colours, F3, Escape, and
// the wildcard entry.
#include <gtest/gtest.h>

#include <optional>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "search/search_stages.h"
#include "support/session.h"

namespace he {
namespace {

using test::Session;

constexpr int kHitCharAttr = Attr(kLightGreen, kBlue);
constexpr int kHitHexAttr = Attr(kLightRed, kBlue);
constexpr uint64_t kStep = 51200;
const std::string kNotFound = "Niet (meer) gevonden         ";

// Types a search key, the entry and Enter.
void TypeSearch(Session& s, const std::string& key, const std::string& entry) {
  s.console.Type(key);
  for (char c : entry) s.console.Type(std::string(1, c));
  s.console.Type(keys::Enter);
}

std::string Report(uint64_t offset) {
  return HexText(offset) + std::string(8, ' ');
}

// What the screen and the editor showed while the program waited for a key.
struct Frame {
  std::string row41;
  uint64_t page_position = 0;
  std::vector<int> char_attrs;  // per page offset
  std::vector<int> hex_attrs;   // per page offset: its high digit
  uint64_t address_row4 = 0;
};

// Records a frame before every key the script delivers.
std::vector<Frame>& RecordFrames(Session& s) {
  static std::vector<Frame> frames;
  frames.clear();
  s.console.on_wait = [&s](int) {
    Frame f;
    f.row41 = s.Text(41, 26, 29);
    f.page_position = s.ed.view.PagePosition;
    for (int k = 0; k < kPageSize; ++k) {
      f.char_attrs.push_back(s.AttrAt(PageRow(k), CharCol(k)));
      f.hex_attrs.push_back(s.AttrAt(PageRow(k), HexCol(k)));
    }
    f.address_row4 = static_cast<uint64_t>(ParseNumber("&h" + s.Text(4, 2, 11)));
    frames.push_back(f);
  };
  return frames;
}

// The page offsets coloured as a hit, in either field.
std::vector<int> Coloured(const std::vector<int>& attrs, int attr) {
  std::vector<int> offsets;
  for (int k = 0; k < kPageSize; ++k)
    if (attrs[k] == attr) offsets.push_back(k);
  return offsets;
}

std::vector<int> Range(int first, int count) {
  std::vector<int> r;
  for (int i = 0; i < count; ++i) r.push_back(first + i);
  return r;
}

// A file of dots with text planted at offsets.
std::string Dots(size_t n, std::initializer_list<std::pair<size_t, std::string>> plants = {}) {
  std::string bytes(n, '.');
  for (const auto& [at, text] : plants) bytes.replace(at, text.size(), text);
  return bytes;
}

struct Placement {
  uint64_t hit;
  uint64_t page;
  int offset;
  int row, char_col, hex_col;
};

TEST(HitDisplayTest, PlacesTheHitAwayFromThePageEdges) {
  const Placement table[] = {
      {100, 0, 100, 10, 68, 27},    {128, 0, 128, 12, 64, 15},   {384, 0, 384, 28, 64, 15},
      {385, 256, 129, 12, 65, 18},  {600, 256, 344, 25, 72, 39}, {639, 256, 383, 27, 79, 60},
      {1000, 768, 232, 18, 72, 39},
  };
  for (const Placement& p : table) {
    Session s;
    s.Fixture("f", Dots(2000, {{p.hit, "Q"}}));
    auto& frames = RecordFrames(s);
    TypeSearch(s, "A", "Q");
    s.console.Type("z");  // any key ends the search
    s.Run("f");
    ASSERT_EQ(frames.size(), 4u) << p.hit;  // "A", "Q", Enter, then the hit
    const Frame& shown = frames[3];
    EXPECT_EQ(shown.address_row4, p.page) << p.hit;
    EXPECT_EQ(shown.page_position, p.hit + 1) << "F3 would go on after the hit " << p.hit;
    EXPECT_EQ(Coloured(shown.char_attrs, kHitCharAttr), std::vector<int>{p.offset}) << p.hit;
    EXPECT_EQ(Coloured(shown.hex_attrs, kHitHexAttr), std::vector<int>{p.offset}) << p.hit;
    EXPECT_EQ(PageRow(p.offset), p.row);
    EXPECT_EQ(CharCol(p.offset), p.char_col);
    EXPECT_EQ(HexCol(p.offset), p.hex_col);
    EXPECT_EQ(shown.row41, Report(p.hit) + Blanks(29 - Report(p.hit).size())) << p.hit;
    // The key is used up; the page of the hit stays, read afresh without colours.
    EXPECT_EQ(s.ed.view.PagePosition, p.page) << p.hit;
    EXPECT_EQ(s.AttrAt(p.row, p.char_col), kAttrInFile) << p.hit;
  }
}

TEST(HitDisplayTest, ColoursAPatternAcrossALineInBothFields) {
  Session s;
  const std::string pattern = "ABCDEFGHIJKLMNOPQRST";  // 20 bytes at page offset 250
  s.Fixture("f", Dots(1000, {{250, pattern}}));
  std::vector<std::pair<int, int>> hex_cells, char_cells;  // (row, col) coloured
  s.console.on_wait = [&](int delivered) {
    if (delivered != static_cast<int>(pattern.size()) + 2) return;  // the hit is shown
    for (int row = kPageFirstRow; row <= kPageLastRow; ++row)
      for (int col = 1; col <= kScreenCols; ++col) {
        if (s.AttrAt(row, col) == kHitHexAttr) hex_cells.emplace_back(row, col);
        if (s.AttrAt(row, col) == kHitCharAttr) char_cells.emplace_back(row, col);
      }
  };
  TypeSearch(s, "A", pattern);
  s.console.Type("z");
  s.Run("f");
  std::vector<std::pair<int, int>> want_hex, want_char;
  for (int col = 45; col <= 62; ++col) want_hex.emplace_back(19, col);
  for (int col = 15; col <= 56; ++col) want_hex.emplace_back(20, col);
  for (int col = 74; col <= 79; ++col) want_char.emplace_back(19, col);
  for (int col = 64; col <= 77; ++col) want_char.emplace_back(20, col);
  EXPECT_EQ(hex_cells, want_hex);
  EXPECT_EQ(char_cells, want_char);
  // The cells keep the characters the page drawing put there.
  EXPECT_EQ(s.Text(19, 74, 6), "ABCDEF");
}

TEST(HitDisplayTest, F3FindsOverlappingHitsThenReturnsAfterTheLast) {
  Session s;
  s.Fixture("f", "AAAB");
  auto& frames = RecordFrames(s);
  TypeSearch(s, "H", "41 41");
  s.console.Type({keys::F3, keys::F3});
  s.Run("f");
  ASSERT_EQ(frames.size(), 9u);  // H, 5 characters, Enter, two hits
  EXPECT_EQ(frames[7].row41.substr(0, 9), Report(0));
  EXPECT_EQ(Coloured(frames[7].char_attrs, kHitCharAttr), Range(0, 2));
  EXPECT_EQ(frames[8].row41.substr(0, 9), Report(1));
  EXPECT_EQ(Coloured(frames[8].char_attrs, kHitCharAttr), Range(1, 2));
  EXPECT_EQ(s.Text(41, 26, 29), kNotFound);
  EXPECT_EQ(s.ed.view.PagePosition, 2u);  // the byte after the last hit
}

// While a hit is shown another program appends to the file: F3 goes on into
// the new bytes, in the window it was in and in later ones, and then ends
// after the last hit as always.
TEST(HitDisplayTest, F3FindsHitsInBytesTheFileGainedMeanwhile) {
  constexpr size_t kLength = 3000;
  for (const size_t appended_at : {kLength, kLength + 5 * kStep}) {
    SCOPED_TRACE("appended hit at " + std::to_string(appended_at));
    Session s;
    const std::string name = s.Fixture("f", Dots(kLength, {{100, "xyz"}}));
    TypeSearch(s, "A", "xyz");
    s.console.Type({keys::F3, keys::F3});
    const int first_f3 = 5;  // A, three characters, Enter
    s.console.on_wait = [&](int delivered) {
      if (delivered != first_f3) return;
      std::string more = Dots(appended_at + 100 - kLength, {{appended_at - kLength, "xyz"}});
      s.dir.Write(name, Dots(kLength, {{100, "xyz"}}) + more);
    };
    s.Run("f");
    EXPECT_EQ(s.console.KeysLeft(), 0u);
    EXPECT_EQ(s.Text(41, 26, 29), kNotFound);
    EXPECT_EQ(s.ed.search.LastHit, appended_at);
    EXPECT_EQ(s.ed.view.PagePosition, appended_at + 1);
  }
}

TEST(HitDisplayTest, EscapeOrPgDnOnAHitOnlyEndTheSearch) {
  for (const std::string& key : {keys::Escape, keys::PgDn}) {
    Session s;
    s.Fixture("f", Dots(3000, {{1000, "Q"}}));
    TypeSearch(s, "A", "Q");
    s.console.Type({key, "z"});  // the loop goes on and waits again
    s.Run("f");
    EXPECT_EQ(s.console.KeysLeft(), 0u);
    EXPECT_EQ(s.ed.view.PagePosition, 768u);
  }
}

TEST(HitDisplayTest, EmptyPatternIsAHitAtTheStartWithNothingColoured) {
  Session s;
  s.Fixture("f", Dots(600));
  auto& frames = RecordFrames(s);
  TypeSearch(s, "A", "");
  s.console.Type("z");
  s.Run("f");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].row41.substr(0, 9), Report(0));
  EXPECT_TRUE(Coloured(frames[2].char_attrs, kHitCharAttr).empty());
  EXPECT_TRUE(Coloured(frames[2].hex_attrs, kHitHexAttr).empty());
}

// Scan outcomes: where the search starts, what the file holds, and what row 41
// and the view show afterwards (no key is pressed on a hit: the script ends
// while it is shown).
struct ScanCase {
  const char* what;
  std::string bytes;
  uint64_t start;  // the view when the search begins
  std::string key;
  bool negative;  // "-" typed first
  std::string entry;
  std::optional<uint64_t> hit;
};

// Reaches a view position with whole pages and then single bytes.
void MoveViewTo(Session& s, uint64_t position) {
  for (uint64_t i = 0; i < position / kPageSize; ++i) s.console.Type(keys::PgDn);
  for (uint64_t i = 0; i < position % kPageSize; ++i) s.console.Type(keys::Right);
}

TEST(WindowScanTest, FindsTheFirstQualifyingStart) {
  const ScanCase cases[] = {
      {"51,199 after the start: first window", Dots(120000, {{300 + 51199, "Q"}}), 300, "A", false,
       "Q", 300 + 51199},
      {"51,200 after the start: second window", Dots(120000, {{300 + 51200, "Q"}}), 300, "A", false,
       "Q", 300 + 51200},
      {"the last byte of the file", Dots(1000, {{999, "Q"}}), 0, "A", false, "Q", 999},
      {"nowhere in 1,000 bytes", Dots(1000), 0, "A", false, "Q", std::nullopt},
      {"zeros past the end are no hit", Dots(1000), 0, "H", false, "00", std::nullopt},
      {"negative: zeros past the end are no hit", std::string(1000, 'A'), 0, "H", true, "41",
       std::nullopt},
      {"negative for 00 in a file of zeros", std::string(5000, '\0'), 0, "H", true, "00",
       std::nullopt},
      {"negative for 00: the first other byte", std::string(70000, '\0') + "\x01", 0, "H", true,
       "00", 70000},
      {"negative 41 42 over 41 42 41 42", "ABAB", 0, "H", true, "41 42", 1},
      {"a pattern may run into the zeros past the end", "xxxxxxxxxxA", 0, "H", false, "41 00", 10},
      {"the hexadecimal 2A is the wildcard", "kzo", 0, "H", false, "6B 2A 6F", 0},
      {"the wildcard in text", "..k7o", 0, "A", false, "k*o", 2},
      {"a: folds case", "..aBc", 0, "a", false, "AbC", 2},
      {"A: exact", "..aBc", 0, "A", false, "AbC", std::nullopt},
      {"h: 00 also matches a blank", "x y", 0, "h", false, "00", 1},
      {"h: 7B matches [", "..[", 0, "h", false, "7B", 2},
      {"h: E9 matches C9", "..\xC9", 0, "h", false, "E9", 2},
      {"H: E9 does not match C9", "..\xC9", 0, "H", false, "E9", std::nullopt},
      {"h: 0A, one bit 5 away from the wildcard, is ordinary", "kzo", 0, "h", false, "6B 0A 6F",
       std::nullopt},
      {"a view past the end", Dots(100), 5000, "A", false, ".", std::nullopt},
      {"an empty file", "", 0, "A", false, "Q", std::nullopt},
  };
  for (const ScanCase& c : cases) {
    Session s;
    s.Fixture("f", c.bytes);
    MoveViewTo(s, c.start);
    if (c.negative) {
      TypeSearch(s, c.key, "-");
      for (char ch : c.entry) s.console.Type(std::string(1, ch));
      s.console.Type(keys::Enter);
    } else {
      TypeSearch(s, c.key, c.entry);
    }
    s.Run("f");
    if (c.hit) {
      EXPECT_EQ(s.Text(41, 26, 29), Report(*c.hit) + Blanks(29 - Report(*c.hit).size())) << c.what;
      EXPECT_EQ(s.ed.view.PagePosition, *c.hit + 1) << c.what;
    } else {
      EXPECT_EQ(s.Text(41, 26, 29), kNotFound) << c.what;
      EXPECT_EQ(s.ed.view.PagePosition, c.start) << c.what;
    }
  }
}

// Escape typed during the scan: keys typed ahead are taken one per look at the
// keyboard (here after every window, the clock running fast), and only Escape
// ends the scan, after the window it is read in.
struct EscapeCase {
  const char* what;
  std::string bytes;
  int keys_before_escape;
  std::string row41;
};

TEST(WindowScanTest, EscapeEndsTheScanAfterTheCurrentWindow) {
  const EscapeCase cases[] = {
      {"a hit in that window stays on row 41", Dots(120000, {{51199, "Q"}}), 0, Report(51199)},
      {"no hit: the message", Dots(200000, {{150000, "Q"}}), 0, kNotFound},
      {"a start the window does not own is still reported", Dots(120000, {{51250, "Q"}}), 0,
       Report(51250)},
      {"one key per window: Escape as the third", Dots(300000, {{2 * kStep + 51300, "Q"}}), 2,
       Report(2 * kStep + 51300)},
  };
  for (const EscapeCase& c : cases) {
    Session s;
    s.Fixture("f", c.bytes);
    s.console.tick = 1;  // every window is a chance to look at the keyboard
    TypeSearch(s, "A", "Q");
    std::string row41;
    uint64_t view = 1;
    s.console.on_wait = [&](int delivered) {
      if (delivered == 2) {  // Enter is next: the scan then reads the keys typed ahead
        for (int i = 0; i < c.keys_before_escape; ++i) s.console.TypeAhead("z");
        s.console.TypeAhead(keys::Escape);
      }
      if (delivered == 3) {
        row41 = s.Text(41, 26, 29);
        view = s.ed.view.PagePosition;
      }
    };
    s.console.Type("q");  // reaches the main loop: no hit is shown
    s.Run("f");
    EXPECT_EQ(row41, c.row41 + Blanks(29 - c.row41.size())) << c.what;
    EXPECT_EQ(view, 0u) << c.what;
    EXPECT_EQ(s.ed.view.HexAddressMode, 0) << c.what;
  }
}

// The keyboard is looked at by time, not after every window: while the clock
// stands still the scan looks once, after its first window, so of the keys
// typed ahead it takes one and leaves the others for the editor.
TEST(WindowScanTest, LooksAtTheKeyboardByTimeNotPerWindow) {
  struct Case {
    const char* what;
    double tick;
    int keys_before_escape;
    bool cancelled;
    uint64_t window_start;  // of the last window scanned
  };
  constexpr uint64_t kHit = 4 * kStep + 100;
  const Case cases[] = {
      {"still clock, Escape first: read after the first window", 0, 0, true, 0},
      {"still clock, Escape second: never read, the scan runs to the hit", 0, 1, false, 4 * kStep},
      {"fast clock, Escape third: read after the third window", 1, 2, true, 2 * kStep},
  };
  for (const Case& c : cases) {
    Session s;
    s.Fixture("f", Dots(300000, {{kHit, "Q"}}));
    s.Start("f");
    s.console.tick = c.tick;
    for (int i = 0; i < c.keys_before_escape; ++i) s.console.TypeAhead("z");
    s.console.TypeAhead(keys::Escape);
    s.ed.search.PatternLength = 1;
    s.ed.search.SearchPattern[0] = 'Q';
    const search::ScanOutcome scan = search::ScanWindows(s.ed);
    EXPECT_EQ(scan.Cancelled, c.cancelled) << c.what;
    EXPECT_EQ(scan.Found, !c.cancelled) << c.what;
    EXPECT_EQ(scan.WindowStart, c.window_start) << c.what;
    // What the scan did not take is still there for the editor.
    const int left = c.cancelled ? 0 : c.keys_before_escape;
    for (int i = 1; i < left; ++i) EXPECT_EQ(s.screen.ReadKey(), "z") << c.what;
    EXPECT_EQ(s.screen.ReadKey(), left > 0 ? keys::Escape : "") << c.what;
  }
}

// A console that presents on every bounded-rate refresh and notes row 41 at
// every look at the keyboard that does not wait.
class RecordingConsole : public test::ScriptedConsole {
 public:
  double Now() override { return clock += 1; }
  bool Poll(std::vector<KeyEvent>& out, int timeout_ms) override {
    if (timeout_ms == 0 && screen != nullptr) {
      std::string row;
      for (int col = 26; col < 26 + 16; ++col)
        row += static_cast<char>(screen->ReadCellChar(41, col));
      quick_looks.push_back(row);
    }
    return ScriptedConsole::Poll(out, timeout_ms);
  }
  const TextScreen* screen = nullptr;
  std::vector<std::string> quick_looks;
};

TEST(WindowScanTest, ShowsEachWindowStartAndLooksAtTheKeysOncePerWindow) {
  struct Case {
    std::string bytes;
    uint64_t start;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {Dots(1000), 0, {"0", "C800"}},
      {Dots(120000, {{300 + kStep, "Q"}}), 300, {"12C", "C92C"}},
      // Windows at and past the end of the file are still read.
      {Dots(2 * kStep + 10), 0, {"0", "C800", "19000", "25800"}},
      // The end test is "start greater than the length + 1".
      {Dots(1000), 1001, {"3E9", "CBE9"}},
      {Dots(1000), 1002, {"3EA"}},
  };
  for (const Case& c : cases) {
    Session s;  // the scratch directory and the fixture
    s.Fixture("f", c.bytes);
    RecordingConsole console;
    TextScreen screen(console);
    console.screen = &screen;
    FileTable files;
    Editor ed(screen, files);
    StartUp(ed, "f");
    ed.view.PagePosition = c.start;
    ed.search.HexSearch = 0;
    ed.search.SearchMask = 0xFF;
    ed.search.SearchPattern[0] = 'Q';
    ed.search.PatternLength = 1;
    const int presents_before = console.presents;
    search::ScanWindows(ed);
    std::vector<std::string> want;
    for (const std::string& start : c.shown) want.push_back(start + Blanks(16 - start.size()));
    EXPECT_EQ(console.quick_looks, want);
    EXPECT_GE(console.presents - presents_before, static_cast<int>(c.shown.size()));
  }
}

TEST(WildcardEntryTest, TheFirstCharacterTypedBecomesTheWildcard) {
  struct Case {
    std::string answer;
    int wildcard;
  };
  const Case cases[] = {{"?", '?'}, {"#xyz", '#'}, {"", 0}};
  for (const Case& c : cases) {
    Session s;
    s.Fixture("f", "k?o");
    s.console.Type("x");
    for (char ch : c.answer) s.console.Type(std::string(1, ch));
    s.console.Type(keys::Enter);
    s.console.Type("z");  // the prompt stays until this key
    std::string prompt;
    s.console.on_wait = [&](int delivered) {
      if (delivered == static_cast<int>(c.answer.size()) + 2)
        prompt = s.Text(40, 40, 21 + c.answer.size());
    };
    s.Run("f");
    EXPECT_EQ(s.ed.search.WildcardChar, c.wildcard) << c.answer;
    EXPECT_EQ(prompt, "Ander wildcardteken: " + c.answer);
  }
}

TEST(WildcardEntryTest, AnEmptyAnswerMakesEveryZeroPatternByteAWildcard) {
  Session s;
  s.Fixture("f", "..k7o");
  s.console.Type({"X", keys::Enter});
  TypeSearch(s, "H", "6B 00 6F");
  s.Run("f");
  EXPECT_EQ(s.Text(41, 26, 9), Report(2));
}

}  // namespace
}  // namespace he
