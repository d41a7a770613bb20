// The fast matcher and the chunked file scan against a plain matcher written
// straight from the search rules, on many random inputs.
#include "search/window_scan.h"

#include <gtest/gtest.h>

#include <random>

#include "support/session.h"

namespace he {
namespace {

// The rules as written: at each start the pattern bytes are taken in order, a
// wildcard (compared before masking) is skipped, the others are compared
// under the mask; a positive start fails at the first unequal pair, a
// negative one at the first equal pair.
bool ReferenceQualifies(const uint8_t* at, const SearchRule& rule) {
  for (size_t j = 0; j < rule.pattern.size(); ++j) {
    const auto p = static_cast<uint8_t>(rule.pattern[j]);
    if (p == rule.wildcard) continue;
    const bool equal = (at[j] & rule.mask) == (p & rule.mask);
    if (equal == rule.negative) return false;
  }
  return true;
}

size_t ReferenceFirst(const uint8_t* data, size_t starts, const SearchRule& rule) {
  for (size_t s = 0; s < starts; ++s)
    if (ReferenceQualifies(data + s, rule)) return s;
  return kNoStart;
}

// Random inputs over a small alphabet, so that matches and near misses are
// common; the alphabet mixes bytes that differ only in bit 5.
class RandomCases {
 public:
  explicit RandomCases(uint32_t seed) : rng_(seed) {}

  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  uint8_t Byte() {
    static constexpr uint8_t kAlphabet[] = {'a', 'A', 'b', 'B', 0x00, 0x20, '*', 0x0A, 0xE9, 0xC9};
    return Below(8) == 0 ? static_cast<uint8_t>(Below(256)) : kAlphabet[Below(sizeof kAlphabet)];
  }

  std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(Byte());
    return out;
  }

  SearchRule Rule(size_t max_length) {
    SearchRule rule;
    const size_t length = Below(4) == 0 ? Below(static_cast<int>(max_length) + 1) : 1 + Below(4);
    rule.pattern = Bytes(length);
    rule.mask = Below(2) ? 0xFF : 0xDF;
    rule.wildcard = Below(3) ? '*' : Byte();
    rule.negative = Below(3) == 0;
    return rule;
  }

  // Copies a stretch of data into the pattern, so positive searches do hit.
  void PlantFrom(const std::string& data, SearchRule& rule) {
    if (data.size() < rule.pattern.size() || rule.pattern.empty()) return;
    const size_t at = Below(static_cast<int>(data.size() - rule.pattern.size() + 1));
    for (size_t j = 0; j < rule.pattern.size(); ++j)
      if (Below(6) != 0) rule.pattern[j] = data[at + j];
  }

 private:
  std::mt19937 rng_;
};

std::string Describe(const SearchRule& rule) {
  std::string d = "pattern";
  for (unsigned char c : rule.pattern) d += " " + std::to_string(c);
  return d + " mask " + std::to_string(rule.mask) + " wildcard " + std::to_string(rule.wildcard) +
         (rule.negative ? " negative" : " positive");
}

constexpr MatchKernel kKernels[] = {MatchKernel::kBest, MatchKernel::kSse2, MatchKernel::kScalar};

TEST(WindowMatcherTest, AgreesWithTheRulesOnRandomInputs) {
  RandomCases random(12345);
  for (int round = 0; round < 4000; ++round) {
    SearchRule rule = random.Rule(130);
    const size_t starts = random.Below(300);
    // An odd offset into the buffer keeps the loads unaligned.
    const size_t skew = random.Below(3);
    const std::string data = random.Bytes(skew + starts + rule.pattern.size());
    if (random.Below(2)) random.PlantFrom(data.substr(skew), rule);
    const auto* at = reinterpret_cast<const uint8_t*>(data.data()) + skew;
    const size_t expected = ReferenceFirst(at, starts, rule);
    for (MatchKernel kernel : kKernels) {
      const WindowMatcher matcher(rule, kernel);
      ASSERT_EQ(matcher.FindFirst(at, starts), expected)
          << Describe(rule) << " starts " << starts << " kernel " << static_cast<int>(kernel);
    }
  }
}

struct MatchCase {
  const char* what;
  std::string data;
  SearchRule rule;
  size_t expected;
};

TEST(WindowMatcherTest, FollowsTheComparisonRules) {
  const MatchCase cases[] = {
      {"mask 0xDF folds 0x61 onto 0x41", "xxA", {"a", 0xDF, '*', false}, 2},
      {"mask 0xDF folds 0x7B onto 0x5B", "xx[", {"{", 0xDF, '*', false}, 2},
      {"mask 0xDF folds 0xE9 onto 0xC9", "xx\xC9", {"\xE9", 0xDF, '*', false}, 2},
      {"mask 0xFF keeps 0x61 and 0x41 apart", "xxA", {"a", 0xFF, '*', false}, kNoStart},
      {"mask 0xFF keeps 0x7B and 0x5B apart", "xx[", {"{", 0xFF, '*', false}, kNoStart},
      {"mask 0xFF keeps 0xE9 and 0xC9 apart", "xx\xC9", {"\xE9", 0xFF, '*', false}, kNoStart},
      {"the wildcard matches any byte", "kzo", {"k*o", 0xFF, '*', false}, 0},
      {"the wildcard matches under the mask too", "k\x0Ao", {"k*o", 0xDF, '*', false}, 0},
      {"0x0A, one bit 5 away from the wildcard 0x2A, is ordinary",
       "kzo",
       {"k\x0Ao", 0xDF, '*', false},
       kNoStart},
      {"wildcard 0 makes every 0 in the pattern match",
       "kzo",
       {std::string("k\0o", 3), 0xFF, 0, false},
       0},
      {"a pattern of wildcards only qualifies at once", "abc", {"**", 0xFF, '*', false}, 0},
      {"negative: the first byte that differs", "AAAB", {"A", 0xFF, '*', true}, 3},
      {"negative: every pair must differ", "ABAB", {"AB", 0xFF, '*', true}, 1},
      {"negative under the mask: case is no difference", "aAaB", {"A", 0xDF, '*', true}, 3},
      {"negative with wildcards only qualifies at once", "AAAA", {"*", 0xFF, '*', true}, 0},
  };
  for (const MatchCase& c : cases) {
    const std::string data = c.data + std::string(c.rule.pattern.size(), '\0');
    for (MatchKernel kernel : kKernels) {
      const WindowMatcher matcher(c.rule, kernel);
      EXPECT_EQ(matcher.FindFirst(reinterpret_cast<const uint8_t*>(data.data()), c.data.size()),
                c.expected)
          << c.what;
    }
  }
}

// The chunked scan reads the file through the real file services, with chunks
// small enough that patterns straddle their edges.
TEST(FileScanTest, FindsTheFirstStartAcrossChunksWithZerosPastTheEnd) {
  test::ScratchDir dir;
  RandomCases random(777);
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = random.Bytes(1 + random.Below(3000));
    SearchRule rule = random.Rule(40);
    if (random.Below(2)) random.PlantFrom(bytes, rule);
    const std::string name = dir.Write("f" + std::to_string(round), bytes);
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher(rule);
    FileScan scan(files, kEditedFile, matcher, 1 + random.Below(300));

    const std::string padded = bytes + std::string(rule.pattern.size(), '\0');
    const auto* data = reinterpret_cast<const uint8_t*>(padded.data());
    uint64_t from = random.Below(static_cast<int>(bytes.size()));
    // Consecutive ranges, as the scan asks for them window by window.
    while (from < bytes.size()) {
      const uint64_t to = std::min<uint64_t>(bytes.size(), from + 1 + random.Below(700));
      const size_t expected = ReferenceFirst(data + from, to - from, rule);
      const auto got = scan.First(from, to);
      if (expected == kNoStart) {
        ASSERT_FALSE(got.has_value()) << Describe(rule) << " from " << from;
      } else {
        ASSERT_EQ(got, from + expected) << Describe(rule) << " from " << from;
        break;
      }
      from = to;
    }
    EXPECT_FALSE(scan.read_failed());
  }
}

}  // namespace
}  // namespace he
