// The whole window scan against a literal model of its rules: windows of 101
// blocks read one by one, every start tried in order, one key per window, the
// end-of-file test and the report on row 41. Files are a few windows long and
// the patterns are planted around the window edges, where a look-ahead scan
// could disagree with the window-by-window one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "editor/conversions.h"
#include "screen/keys.h"
#include "search/chunk_workers.h"
#include "search/search_stages.h"
#include "search/window_scan.h"
#include "support/session.h"

namespace he {
namespace {

using test::Session;

constexpr uint64_t kBlock = 512;
constexpr uint64_t kBlocksPerWindow = 101;
constexpr uint64_t kScanStep = 51200;
constexpr uint64_t kWindow = kBlock * kBlocksPerWindow;
const std::string kNotFoundRow = "Niet (meer) gevonden         ";

struct Rule {
  std::string pattern;
  uint8_t mask = 0xFF;
  uint8_t wildcard = '*';
  bool negative = false;
};

struct Outcome {
  uint64_t window_start = 0;
  bool found = false;
  bool cancelled = false;
  std::optional<uint64_t> reported;  // the offset on row 41, or the message
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "window " << o.window_start << (o.found ? " found" : "")
      << (o.cancelled ? " cancelled" : "") << " reported ";
  if (o.reported)
    out << *o.reported;
  else
    out << "none";
  return out;
}

// The model runs every start of every window, tens of millions in a run:
// it works on plain bytes, which the sanitizers' builds (unoptimised, or
// instrumented on every string access) take a tenth of the time over.
bool Qualifies(const uint8_t* at, const uint8_t* pattern, size_t length, const Rule& rule) {
  for (size_t j = 0; j < length; ++j) {
    const uint8_t p = pattern[j];
    if (p == rule.wildcard) continue;
    const bool equal = (at[j] & rule.mask) == (p & rule.mask);
    if (equal == rule.negative) return false;
  }
  return true;
}

// The scan as its steps read, one window after the other. escape_at: the
// number of the key (from 1) that is Escape, 0 for none.
Outcome LiteralScan(const std::string& file, uint64_t start, const Rule& rule, int escape_at) {
  const uint64_t length = file.size();
  uint64_t position = start;
  // Where the window's first qualifying start is; a plain value, as GCC
  // wrongly thinks an optional's value_or may read it unset at -O1.
  constexpr uint64_t kNoStart = UINT64_MAX;
  uint64_t first = kNoStart;
  bool cancelled = false;
  const auto* pattern = reinterpret_cast<const uint8_t*>(rule.pattern.data());
  const size_t pattern_length = rule.pattern.size();
  std::string window(kWindow, '\0');
  const auto* window_bytes = reinterpret_cast<const uint8_t*>(window.data());
  for (int key = 1;; ++key) {
    // Block by block, the bytes of the file, zeros past its end.
    std::memset(window.data(), 0, kWindow);
    for (uint64_t k = 0; k < kBlocksPerWindow; ++k) {
      const uint64_t block = position + kBlock * k;
      if (block >= length) break;
      std::memcpy(window.data() + kBlock * k, file.data() + block,
                  std::min(kBlock, length - block));
    }
    first = kNoStart;
    for (uint64_t s = 0; s + pattern_length <= kWindow; ++s)
      if (position + s < length && Qualifies(window_bytes + s, pattern, pattern_length, rule)) {
        first = s;
        break;
      }
    position += kScanStep;
    cancelled = key == escape_at;
    const bool found = first < kScanStep;
    if (found || cancelled || position - kScanStep > length + 1) break;
  }
  position -= kScanStep;
  Outcome out;
  out.window_start = position;
  out.found = first < kScanStep;
  out.cancelled = cancelled;
  if (first != kNoStart) out.reported = position + first;
  return out;
}

Outcome EditorScan(const std::string& file, uint64_t start, const Rule& rule, int escape_at) {
  Session s;
  s.Fixture("f", file);
  s.Start("f");
  s.console.tick = 1;  // the keyboard is looked at after every window, as the rules say
  for (int key = 1; key < escape_at; ++key) s.console.TypeAhead("z");
  if (escape_at > 0) s.console.TypeAhead(keys::Escape);
  s.ed.view.PagePosition = start;
  s.ed.search.SearchMask = rule.mask;
  s.ed.search.WildcardChar = rule.wildcard;
  s.ed.search.NegativeSearch = rule.negative ? 1 : 0;
  s.ed.search.PatternLength = static_cast<int64_t>(rule.pattern.size());
  std::copy(rule.pattern.begin(), rule.pattern.end(), s.ed.search.SearchPattern.begin());
  const search::ScanOutcome scan = search::ScanWindows(s.ed);

  Outcome out;
  out.window_start = scan.WindowStart;
  out.found = scan.Found;
  out.cancelled = scan.Cancelled;
  const std::string row41 = s.Text(41, 26, 29);
  if (row41 != kNotFoundRow) {
    out.reported = static_cast<uint64_t>(ParseNumber("&h" + row41));
    EXPECT_EQ(row41, HexText(*out.reported) + Blanks(29 - HexText(*out.reported).size()));
    if (scan.Found) {
      EXPECT_EQ(scan.WindowStart + scan.HitOffset, *out.reported);
    }
  }
  EXPECT_EQ(s.ed.view.PagePosition, scan.WindowStart);
  EXPECT_EQ(scan.SavedPosition, start);
  return out;
}

class Cases {
 public:
  explicit Cases(uint32_t seed) : rng_(seed) {}

  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  // A place near an edge that matters to the scan: a window's owned starts,
  // its last possible start, or the end of the file.
  uint64_t NearAnEdge(uint64_t start, size_t pattern_length, uint64_t length, int escape_at) {
    const uint64_t index = escape_at > 0 && Below(2) ? escape_at - 1 : Below(4);
    const uint64_t window = start + kScanStep * index;
    const uint64_t edges[] = {window + kScanStep, window + kWindow - pattern_length + 1, length,
                              window};
    const uint64_t edge = edges[Below(4)];
    const uint64_t at = edge + Below(7);
    return at < 3 ? 0 : at - 3;
  }

  Rule MakeRule() {
    static constexpr char kAlphabet[] = {'q', 'Q', 'x', '*', '\0', ' '};
    Rule rule;
    const size_t length = Below(5) == 0 ? 1 + Below(kMaxPatternLength) : 1 + Below(4);
    for (size_t j = 0; j < length; ++j) rule.pattern += kAlphabet[Below(sizeof kAlphabet)];
    rule.mask = Below(2) ? 0xFF : 0xDF;
    rule.wildcard = Below(4) ? '*' : static_cast<uint8_t>(kAlphabet[Below(sizeof kAlphabet)]);
    rule.negative = Below(3) == 0;
    if (rule.negative)  // mostly the filler, so that the first difference is rare
      for (char& c : rule.pattern)
        if (c != '*' && Below(4) != 0) c = 'x';
    return rule;
  }

  // Filler bytes with copies of the pattern (some spoiled) and, for a
  // negative search, runs of other bytes, planted near the edges.
  std::string MakeFile(uint64_t start, const Rule& rule, int escape_at) {
    // Sometimes a window starts just at or after the end, where the end test
    // decides whether one more window is read.
    const uint64_t at_a_window = start + kScanStep * Below(3) + Below(3);
    const uint64_t length =
        Below(4) == 0 && at_a_window > 0 ? at_a_window - 1 : Below(3 * kScanStep + 2000);
    std::string file(length, 'x');
    const int plants = static_cast<int>(Below(4));
    for (int n = 0; n < plants; ++n) {
      const uint64_t at = NearAnEdge(start, rule.pattern.size(), length, escape_at);
      for (size_t j = 0; j < rule.pattern.size() && at + j < length; ++j) {
        char c = rule.pattern[j];
        if (rule.negative || c == '*' || Below(8) == 0) c = "qQ "[Below(3)];
        file[at + j] = c;
      }
    }
    return file;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(WholeScanTest, AgreesWithTheWindowByWindowRules) {
  Cases cases(20240611);
  for (int round = 0; round < 300; ++round) {
    const Rule rule = cases.MakeRule();
    const uint64_t start = cases.Below(3) == 0 ? cases.Below(2 * kScanStep) : cases.Below(600);
    const int escape_at = cases.Below(2) == 0 ? static_cast<int>(1 + cases.Below(3)) : 0;
    const std::string file = cases.MakeFile(start, rule, escape_at);
    const Outcome expected = LiteralScan(file, start, rule, escape_at);
    const Outcome got = EditorScan(file, start, rule, escape_at);
    ASSERT_EQ(got, expected) << "round " << round << ": file of " << file.size() << " bytes, start "
                             << start << ", pattern of " << rule.pattern.size() << " bytes, mask "
                             << int{rule.mask} << (rule.negative ? ", negative" : "")
                             << ", Escape as key " << escape_at;
  }
}

// Files of a few MiB, where the scan's chunks go to several threads: patterns
// planted across the edges of the chunks (and so of the threads' runs), found
// as the window-by-window scan finds them, with Escape after any window.
TEST(WholeScanTest, AgreesAcrossTheThreadsChunksWithEscapeAfterAnyWindow) {
  Cases cases(8675309);
  for (int round = 0; round < 40; ++round) {
    const Rule rule = cases.MakeRule();
    const uint64_t length = (3 << 20) + cases.Below(3 * kScanStep);
    const uint64_t start = cases.Below(2) ? 0 : cases.Below(length / 2);
    const ChunkPlan plan(start, length, FileScan::kDefaultChunk);
    std::string file(length, 'x');
    const int plants = 1 + static_cast<int>(cases.Below(3));
    for (int n = 0; n < plants; ++n) {
      const uint64_t edge = plan.Start(1 + cases.Below(plan.count() - 1));
      const uint64_t at = edge - std::min<uint64_t>(edge, cases.Below(rule.pattern.size() + 1));
      for (size_t j = 0; j < rule.pattern.size() && at + j < length; ++j) {
        char c = rule.pattern[j];
        if (rule.negative || c == '*') c = "qQ "[cases.Below(3)];
        file[at + j] = c;
      }
    }
    const uint64_t windows = (length - start) / kScanStep + 2;
    const int escape_at = cases.Below(3) == 0 ? 0 : static_cast<int>(1 + cases.Below(windows));
    const Outcome expected = LiteralScan(file, start, rule, escape_at);
    const Outcome got = EditorScan(file, start, rule, escape_at);
    ASSERT_EQ(got, expected) << "round " << round << ": start " << start << ", pattern of "
                             << rule.pattern.size() << " bytes, mask " << int{rule.mask}
                             << (rule.negative ? ", negative" : "") << ", Escape as key "
                             << escape_at;
  }
}

}  // namespace
}  // namespace he
