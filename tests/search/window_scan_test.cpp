// The fast matcher and the chunked file scan against a plain matcher written
// straight from the search rules, on many random inputs.
#include "search/window_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "editor/conversions.h"
#include "editor/main_loop.h"
#include "files/file_layer.h"
#include "screen/keys.h"
#include "search/chunk_workers.h"
#include "search/search_stages.h"
#include "support/session.h"
#include "support/test_helpers.h"

namespace he {
namespace {

// The file offsets of holes and data stretches line up with file system blocks
// of this size or a divisor of it.
constexpr uint64_t kHoleGrain = 64 * 1024;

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

TEST(WindowMatcherTest, BitParallelAgreesWithTheRulesOnRandomInputs) {
  RandomCases random(54321);
  for (int round = 0; round < 4000; ++round) {
    SearchRule rule = random.Rule(128);
    const size_t starts = random.Below(300);
    const std::string data = random.Bytes(starts + rule.pattern.size());
    if (random.Below(2)) random.PlantFrom(data, rule);
    const auto* at = reinterpret_cast<const uint8_t*>(data.data());
    const WindowMatcher matcher(rule, MatchKernel::kBitParallel);
    ASSERT_EQ(matcher.FindFirst(at, starts), ReferenceFirst(at, starts, rule)) << Describe(rule);
  }
}

// Data that repeats a short period, so that the usual anchors pass nearly
// every start: the filter gives up, picks anchors by this data, and where the
// data changes its period beyond the sample the bit-parallel matcher takes
// over. Patterns are cut from the data with a byte changed, so most starts
// match far before they fail, and now and then the whole pattern occurs.
TEST(WindowMatcherTest, AgreesWithTheRulesOnDataThatResemblesThePattern) {
  RandomCases random(2468);
  auto periodic = [&random](size_t n) {
    std::string period = random.Bytes(1 + random.Below(3));
    std::string out;
    while (out.size() < n) out += period;
    out.resize(n);
    for (int k = random.Below(4); k > 0; --k) out[random.Below(static_cast<int>(n))] ^= 0x01;
    return out;
  };
  for (int round = 0; round < 120; ++round) {
    const size_t starts = 6000 + random.Below(8000);
    SearchRule rule;
    rule.mask = random.Below(2) ? 0xFF : 0xDF;
    rule.wildcard = '*';
    rule.negative = random.Below(4) == 0;
    const size_t length = 1 + random.Below(128);
    std::string data = periodic(starts / 2) + periodic(starts - starts / 2 + length);
    const size_t from = random.Below(static_cast<int>(starts));
    rule.pattern = data.substr(from, length);
    if (random.Below(3) != 0) rule.pattern[random.Below(static_cast<int>(length))] ^= 0x01;
    if (random.Below(3) == 0) rule.pattern[random.Below(static_cast<int>(length))] = '*';
    const auto* at = reinterpret_cast<const uint8_t*>(data.data());
    const size_t expected = ReferenceFirst(at, starts, rule);
    for (MatchKernel kernel : {MatchKernel::kBest, MatchKernel::kSse2, MatchKernel::kScalar,
                               MatchKernel::kBitParallel}) {
      const WindowMatcher matcher(rule, kernel);
      ASSERT_EQ(matcher.FindFirst(at, starts), expected)
          << Describe(rule) << " starts " << starts << " kernel " << static_cast<int>(kernel);
    }
  }
}

// The one occurrence of fill x (n - 1) then 0x01, planted at every start in
// turn: wherever the filter gives up, changes its anchors or hands over to
// the bit-parallel matcher, the start there is neither lost nor found twice.
// After the first kLead bytes of fill, the data repeats fill x 5 then 0x01,
// so that even anchors chosen by this data pass too many starts.
TEST(WindowMatcherTest, FindsTheOneHitWhereverTheMatcherChangesItsWay) {
  constexpr size_t kLead = 1000;
  constexpr size_t kBytes = 5000;
  constexpr char kFill = '\xA5';
  for (const size_t n : {9, 61, 128}) {
    std::string data(kLead, kFill);
    data[kLead - 1] = '\0';
    while (data.size() < kBytes) data += std::string(5, kFill) + '\x01';
    const std::string pattern = std::string(n - 1, kFill) + '\x01';
    const SearchRule rule{pattern, 0xFF, '*', false};
    std::vector<WindowMatcher> matchers;
    for (MatchKernel kernel : kKernels) matchers.emplace_back(rule, kernel);
    for (size_t hit = 0; hit + n < 1800; ++hit) {
      std::string planted = data;
      planted.replace(hit, n, pattern);
      const size_t starts = planted.size() - n + 1;
      const auto* at = reinterpret_cast<const uint8_t*>(planted.data());
      // No other run of fill is long enough: the planted one is the only hit.
      if (hit % 101 == 0) {
        ASSERT_EQ(ReferenceFirst(at, starts, rule), hit);
      }
      for (size_t k = 0; k < matchers.size(); ++k)
        ASSERT_EQ(matchers[k].FindFirst(at, starts), hit)
            << "n " << n << " hit " << hit << " kernel " << k;
    }
  }
}

// Patterns whose anchors fall on two values, or on one value where the
// pattern has no other, over data made of runs of those values: the hit is
// planted at starts on both sides of every 32- and 64-start block edge and
// far on, and each kernel finds what the rules find, whichever anchors the
// pattern and the data make it take.
TEST(WindowMatcherTest, FindsWhatTheRulesFindWhereverTheAnchorsFall) {
  struct AnchorCase {
    const char* what;
    std::string period;  // the data repeats it
    std::string hit;     // planted over the data
    SearchRule rule;
  };
  const std::string a5x60(60, '\xA5');
  const std::string ones(60, '\x01');
  const AnchorCase cases[] = {
      {"a rare run then an absent byte",
       "\xA5",
       a5x60 + "\x01",
       {a5x60 + "\x01", 0xFF, '*', false}},
      {"one value only, the data a run one short",
       std::string(19, '\0') + "\x01",
       std::string(20, '\0'),
       {std::string(20, '\0'), 0xFF, '*', false}},
      {"a rare letter's run then a common one",
       "zzzzze",
       "zzzzzzzzze",
       {"zzzzzzzzze", 0xFF, '*', false}},
      {"runs of the two values", "qqqqqxxxxx", "qqqqqqxxxxxx", {"qqqqqqxxxxxx", 0xFF, '*', false}},
      {"values alike only under the mask", "aAaA", "aAaAaAb", {"AAAAAAB", 0xDF, '*', false}},
      {"a wildcard between the values",
       "\xA5",
       a5x60 + "\x01",
       {a5x60 + "*\x01", 0xFF, '*', false}},
      {"negative: ones then the fill, over the fill",
       "\xA5",
       std::string(61, '\x02'),
       {ones + "\xA5", 0xFF, '*', true}},
      {"negative: one value only, over runs of it",
       std::string(7, 'e') + "f",
       std::string(8, 'g'),
       {std::string(8, 'e'), 0xFF, '*', true}},
  };
  constexpr size_t kBytes = 3000;
  constexpr size_t kPlantedAt[] = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 1000, 2500};
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data;
    while (data.size() < kBytes) data += c.period;
    std::vector<std::string> planted = {data};
    for (const size_t at : kPlantedAt)
      planted.push_back(std::string(data).replace(at, c.hit.size(), c.hit));
    for (MatchKernel kernel : {MatchKernel::kBest, MatchKernel::kSse2, MatchKernel::kScalar,
                               MatchKernel::kBitParallel}) {
      const WindowMatcher matcher(c.rule, kernel);
      for (const std::string& bytes : planted) {
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
        const size_t starts = bytes.size() - c.rule.pattern.size() + 1;
        ASSERT_EQ(matcher.FindFirst(at, starts), ReferenceFirst(at, starts, c.rule))
            << "kernel " << static_cast<int>(kernel);
      }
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

// Every start in order, each call beginning just past the last hit: the
// starts the thread matched ahead are answered from its first hit, and the
// ones past it are matched again. Files of one chunk or less start no thread.
TEST(FileScanTest, FindsEveryStartInOrderWhetherReadAheadOrNot) {
  test::ScratchDir dir;
  RandomCases random(31337);
  for (int round = 0; round < 300; ++round) {
    const std::string bytes = random.Bytes(1 + random.Below(5000));
    SearchRule rule = random.Rule(12);
    if (random.Below(2)) random.PlantFrom(bytes, rule);
    const std::string name = dir.Write("f" + std::to_string(round), bytes);
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher(rule);
    const size_t chunk = 1 + random.Below(random.Below(2) ? 64 : 6000);
    FileScan scan(files, kEditedFile, matcher, chunk);

    const std::string padded = bytes + std::string(rule.pattern.size(), '\0');
    const auto* data = reinterpret_cast<const uint8_t*>(padded.data());
    const std::string what = Describe(rule) + " chunk " + std::to_string(chunk);
    uint64_t from = 0;
    while (from < bytes.size()) {
      const uint64_t to = std::min<uint64_t>(bytes.size(), from + 1 + random.Below(900));
      const size_t expected = ReferenceFirst(data + from, to - from, rule);
      const auto got = scan.First(from, to);
      if (expected == kNoStart) {
        ASSERT_FALSE(got.has_value()) << what << " from " << from;
        from = to;
      } else {
        ASSERT_EQ(got, from + expected) << what << " from " << from;
        from += expected + 1;
      }
    }
    EXPECT_FALSE(scan.read_failed());
    // A file of one chunk is matched on the caller alone.
    if (bytes.size() <= chunk) {
      EXPECT_EQ(scan.threads_started(), 0u) << what;
    }
  }
}

// The file layer's reads as the scan makes them, from either thread: how many
// bytes, how far into the file, and whether a thread other than the test's
// read with any signal open to it.
struct ReadLog {
  static inline std::atomic<uint64_t> bytes{0};
  static inline std::atomic<uint64_t> furthest{0};
  static inline std::atomic<bool> other_thread_read{false};
  static inline std::atomic<bool> signals_open_elsewhere{false};
  static inline std::atomic<uint64_t> fail_from{UINT64_MAX};
  static inline std::atomic<bool> slow_test_thread{false};
  static inline std::atomic<int> slow_every_read_us{0};
  static inline std::atomic<uint64_t> throw_on_test_thread_from{UINT64_MAX};
  static inline std::thread::id test_thread;
  // The threads that read below `mark`.
  static inline std::atomic<uint64_t> mark{0};
  static inline std::mutex readers_mutex;
  static inline std::set<std::thread::id> readers_below_mark;

  static void Start() {
    mark = 0;
    {
      std::lock_guard<std::mutex> lock(readers_mutex);
      readers_below_mark.clear();
    }
    bytes = 0;
    furthest = 0;
    other_thread_read = false;
    signals_open_elsewhere = false;
    fail_from = UINT64_MAX;
    slow_test_thread = false;
    slow_every_read_us = 0;
    throw_on_test_thread_from = UINT64_MAX;
    cut_at = UINT64_MAX;
    cut_done = false;
    test_thread = std::this_thread::get_id();
    ActiveFileLayer().pread = &Pread;
    ActiveFileLayer().fstat = &Fstat;
  }

  static ssize_t Pread(int fd, void* data, size_t size, off_t offset) {
    if (slow_every_read_us > 0) usleep(static_cast<useconds_t>(slow_every_read_us.load()));
    if (std::this_thread::get_id() == test_thread) {
      if (slow_test_thread) usleep(1000);
      if (static_cast<uint64_t>(offset) >= throw_on_test_thread_from) throw std::bad_alloc();
    }
    if (std::this_thread::get_id() != test_thread) {
      other_thread_read = true;
      sigset_t blocked;
      pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT})
        if (!sigismember(&blocked, sig)) signals_open_elsewhere = true;
    }
    if (static_cast<uint64_t>(offset) < mark) {
      std::lock_guard<std::mutex> lock(readers_mutex);
      readers_below_mark.insert(std::this_thread::get_id());
    }
    const uint64_t end = static_cast<uint64_t>(offset) + size;
    if (end > fail_from) {
      errno = EIO;
      return -1;
    }
    bytes += size;
    uint64_t seen = furthest;
    while (end > seen && !furthest.compare_exchange_weak(seen, end)) {
    }
    // The first read that meets cut_at and the cut are one step: no other
    // read or look at the length comes between them, from any thread (else
    // a thread could read the old bytes, and the scan check the old
    // length, while truncate still starts, and the cut would come after
    // the search).
    if (!cut_done && static_cast<uint64_t>(offset) <= cut_at &&
        cut_at < static_cast<uint64_t>(offset) + size) {
      std::unique_lock<std::shared_mutex> alone(cut_mutex);
      const ssize_t got = SystemFileLayer().pread(fd, data, size, offset);
      if (got > 0 && cut_at < static_cast<uint64_t>(offset) + static_cast<uint64_t>(got) &&
          !cut_done.exchange(true))
        CutShort();
      return got;
    }
    std::shared_lock<std::shared_mutex> beside(cut_mutex);
    return SystemFileLayer().pread(fd, data, size, offset);
  }

  static int Fstat(int fd, struct stat* st) {
    std::shared_lock<std::shared_mutex> beside(cut_mutex);
    return SystemFileLayer().fstat(fd, st);
  }

  // Another program cuts the file short, just after the scan has read the
  // bytes at cut_at.
  static inline std::string cut_path;
  static inline std::atomic<uint64_t> cut_at{UINT64_MAX};
  static inline uint64_t cut_length = 0;
  static inline std::atomic<bool> cut_done{false};
  static inline std::shared_mutex cut_mutex;
  static void CutShort() {
    const std::string command = "truncate -s " + std::to_string(cut_length) + " " + cut_path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
};

// A hit near the start of a long file: the threads have read only a bounded
// number of chunks past it, read no more once the scan is gone, and read with
// every signal blocked, so that the program's handlers keep to the main thread.
TEST(FileScanTest, ReadsAheadOnlyAFewChunksAndNothingOnceTheScanEnds) {
  test::ScratchDir dir;
  constexpr size_t kChunk = 4096;
  constexpr uint64_t kHitAt = 30 * kChunk + 100;
  constexpr unsigned kThreads = 4;
  // Longer than the chunks the threads may work ahead.
  std::string bytes(4096 * kChunk, 'a');
  bytes.replace(kHitAt, 3, "xyz");
  const std::string name = dir.Write("long", bytes);
  test::LayerGuard guard;
  ReadLog::Start();
  ReadLog::slow_test_thread = true;  // so that the threads surely take chunks
  {
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    FileScan scan(files, kEditedFile, matcher, kChunk, kThreads);
    EXPECT_EQ(scan.First(0, bytes.size()), kHitAt);
    EXPECT_EQ(scan.threads_started(), kThreads);
  }
  const uint64_t read_when_ended = ReadLog::bytes;
  EXPECT_TRUE(ReadLog::other_thread_read);
  EXPECT_FALSE(ReadLog::signals_open_elsewhere);
  // The chunk of the hit and the ones the threads may work ahead of it.
  EXPECT_LE(ReadLog::furthest.load(), kHitAt + (ChunkWorkers::ChunksAhead(kThreads) + 1) * kChunk);
  std::this_thread::yield();
  EXPECT_EQ(ReadLog::bytes.load(), read_when_ended);
}

// A hit a few runs' length into the file: the threads have shared the chunks
// before it, rather than one thread reading them all while the others read
// far beyond it. Two threads share them as well: a hit within the first 64
// chunks was once read by one of them alone.
TEST(FileScanTest, EveryThreadHelpsNearTheStart) {
  constexpr size_t kChunk = 4096;
  struct EarlyCase {
    unsigned threads;
    uint64_t hit_chunk;
    size_t least_readers;  // the caller among them
  };
  const EarlyCase cases[] = {
      {4, 2 * ChunkWorkers::kRunChunks, 4},  // at least three of the four threads
      {2, ChunkWorkers::kRunChunks - 4, 3},  // both threads
  };
  for (const EarlyCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads");
    test::ScratchDir dir;
    const uint64_t hit_at = c.hit_chunk * kChunk + 100;
    std::string bytes(4096 * kChunk, 'a');
    bytes.replace(hit_at, 3, "xyz");
    const std::string name = dir.Write("early", bytes);
    test::LayerGuard guard;
    ReadLog::Start();
    ReadLog::mark = hit_at;
    // Reads slow enough that the threads have all started before the first of
    // them could have read past the hit alone.
    ReadLog::slow_every_read_us = 200;
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    FileScan scan(files, kEditedFile, matcher, kChunk, c.threads);
    EXPECT_EQ(scan.First(0, bytes.size()), hit_at);
    std::lock_guard<std::mutex> lock(ReadLog::readers_mutex);
    EXPECT_GE(ReadLog::readers_below_mark.size(), c.least_readers);
  }
}

// Writes `run` at `at` into the file `name` and into `bytes`, the test's copy
// of it: a round that plants a few bytes in a file of MiBs of filler then
// writes only those, rather than a whole fresh file and copy (whose writes
// and new memory were most of the time left under the sanitizers).
void PutRun(const std::string& name, std::string& bytes, uint64_t at, const std::string& run) {
  bytes.replace(at, run.size(), run);
  const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << name;
  EXPECT_EQ(pwrite(fd, run.data(), run.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(run.size()));
  close(fd);
}

// Full-size chunks: the caller's first one spans two and is read in pieces
// that grow from a page. A hit at each piece's edge, at the edge of the
// caller's chunk and in the threads' first chunk is found where a plain
// matcher finds it, the long pattern's tail crossing the edges too.
TEST(FileScanTest, FindsHitsAtTheEdgesOfTheCallersPieces) {
  test::ScratchDir dir;
  constexpr uint64_t kLength = (5 << 20) + 333;
  const std::string long_pattern = std::string(120, 'b') + "xyz";
  uint64_t edges[] = {4096, 8192, 16384, 32768, 65536, 131072, 1 << 20, 2 << 20, 3 << 20};
  std::string bytes(kLength, 'b');
  const std::string name = dir.Write("pieces", bytes);
  for (const std::string& pattern : {std::string("xyz"), long_pattern}) {
    const std::string no_run(pattern.size(), 'b');
    for (const uint64_t edge : edges) {
      for (const uint64_t before : {uint64_t{0}, uint64_t{1}, uint64_t{pattern.size() - 1}}) {
        const uint64_t at = edge - before;
        PutRun(name, bytes, at, pattern);
        FileTable files;
        ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
        const WindowMatcher matcher({pattern, 0xFF, '*', false});
        for (const unsigned threads : {4u, 0u}) {
          FileScan scan(files, kEditedFile, matcher, FileScan::kDefaultChunk, threads);
          EXPECT_EQ(scan.First(0, kLength), at)
              << "pattern " << pattern.size() << " at " << at << " threads " << threads;
          // Asked again from just past it: nothing else qualifies.
          EXPECT_EQ(scan.First(at + 1, kLength), std::nullopt) << "at " << at;
        }
        PutRun(name, bytes, at, no_run);
      }
    }
  }
}

// A read that fails in the caller's chunk or in one the thread read ahead:
// the scan says so, whichever thread it was.
TEST(FileScanTest, TellsOfAFailedReadInEitherThreadsChunk) {
  test::ScratchDir dir;
  constexpr size_t kChunk = 4096;
  const std::string bytes(64 * kChunk, 'a');
  const std::string name = dir.Write("failing", bytes);
  test::LayerGuard guard;
  for (const uint64_t fail_from : {uint64_t{0}, 1 * kChunk + 7, 2 * kChunk + 7, 33 * kChunk}) {
    ReadLog::Start();
    ReadLog::fail_from = fail_from;
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    FileScan scan(files, kEditedFile, matcher, kChunk);
    EXPECT_FALSE(scan.First(0, bytes.size()).has_value()) << fail_from;
    EXPECT_TRUE(scan.read_failed()) << fail_from;
  }
}

// ReferenceFirst for `length` bytes of filler with one planted run at `at`,
// then zeros: a start whose bytes are all filler sees what every other such
// start sees, so one look at such bytes answers for all of them, and only
// the starts that reach the planted run or the zeros are tried one by one.
// The answer is ReferenceFirst's over every start, without trying each of
// millions (most of the test's time under the sanitizers).
size_t ReferenceFirstInFiller(const uint8_t* data, size_t length, uint8_t filler, size_t at,
                              size_t planted_length, const SearchRule& rule) {
  const size_t n = rule.pattern.size();
  const std::vector<uint8_t> plain(n, filler);
  const bool plain_qualifies = ReferenceQualifies(plain.data(), rule);
  const auto reaches_other_bytes = [&](size_t s) {
    return (s + n > at && s < at + planted_length) || s + n > length;
  };
  for (size_t s = 0; s < length; ++s) {
    if (reaches_other_bytes(s)) {
      if (ReferenceQualifies(data + s, rule)) return s;
      continue;
    }
    if (plain_qualifies) return s;
    // On to the first start that reaches the planted run, or the zeros.
    s = (s + n <= at ? at + 1 - n : length + 1 - n) - 1;
  }
  return kNoStart;
}

// Hits planted across the edges of the chunks, and so of the runs the threads
// take, in every kind of search: the threaded scan finds the first one where
// a scan on one thread finds it, asked window by window and left after any
// window (the threads then stop and are joined).
TEST(FileScanTest, FindsTheOneThreadScansFirstHitAcrossEveryThreadsEdge) {
  struct Kind {
    const char* what;
    SearchRule rule;
    char filler;
    std::string planted;
  };
  const Kind kinds[] = {
      {"positive", {"xyz", 0xFF, '*', false}, 'a', "xyz"},
      {"masked", {"XyZ", 0xDF, '*', false}, 'a', "xYz"},
      {"wildcard", {"x*z", 0xFF, '*', false}, 'a', "xqz"},
      {"negative", {"ab", 0xFF, '*', true}, 'a', "zz"},
      {"zeros, holes not passed over",
       {std::string("\0*\0", 3), 0xFF, '*', false},
       'a',
       std::string("\0q\0", 3)},
  };
  constexpr size_t kChunks[] = {8192, 128 << 10};  // without and with growing chunks
  constexpr uint64_t kLength = (3 << 20) + 777;
  test::ScratchDir dir;
  RandomCases random(60606);
  for (const Kind& kind : kinds) {
    // The file and its copy are filler, zeros after the copy's end; each
    // round puts its run in and takes it out again.
    std::string padded(kLength, kind.filler);
    const std::string name = dir.Write("edge", padded);
    padded.append(kind.rule.pattern.size(), '\0');
    const std::string no_run(kind.planted.size(), kind.filler);
    for (size_t chunk : kChunks) {
      const ChunkPlan plan(0, kLength, chunk);
      for (int round = 0; round < 12; ++round) {
        // A run's first chunk (the runs follow the caller's first chunk), or
        // any chunk.
        const int runs = static_cast<int>((plan.count() - 2) / ChunkWorkers::kRunChunks + 1);
        const uint64_t k = round % 2 ? 1 + ChunkWorkers::kRunChunks * random.Below(runs)
                                     : 1 + random.Below(static_cast<int>(plan.count() - 1));
        const uint64_t edge = plan.Start(k);
        const uint64_t at = edge - random.Below(static_cast<int>(kind.planted.size()) + 1);
        PutRun(name, padded, at, kind.planted);
        const size_t expected = ReferenceFirstInFiller(
            reinterpret_cast<const uint8_t*>(padded.data()), kLength,
            static_cast<uint8_t>(kind.filler), at, kind.planted.size(), kind.rule);
        const uint64_t window = 1 + random.Below(200000);
        const uint64_t leave_at = random.Below(3) ? UINT64_MAX : random.Below(kLength);
        const std::string what = std::string(kind.what) + " chunk " + std::to_string(chunk) +
                                 " edge " + std::to_string(edge) + " at " + std::to_string(at);
        std::optional<uint64_t> by_threads, by_one;
        for (const unsigned threads : {4u, 0u}) {
          FileTable files;
          ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
          const WindowMatcher matcher(kind.rule);
          FileScan scan(files, kEditedFile, matcher, chunk, threads);
          std::optional<uint64_t> got;
          for (uint64_t from = 0; from < kLength && from < leave_at && !got; from += window)
            got = scan.First(from, std::min(kLength, from + window));
          (threads > 0 ? by_threads : by_one) = got;
          EXPECT_FALSE(scan.read_failed()) << what;
        }
        EXPECT_EQ(by_threads, by_one) << what;
        if (leave_at == UINT64_MAX) {
          EXPECT_EQ(by_one, std::optional<uint64_t>(expected)) << what;
        }
        PutRun(name, padded, at, no_run);
      }
    }
  }
}

// `size` bytes of 'a' with "xyz" every `distance` bytes from `distance` on.
std::string HitsEvery(uint64_t distance, size_t size) {
  std::string bytes(size, 'a');
  for (uint64_t at = distance; at + 3 <= bytes.size(); at += distance) bytes.replace(at, 3, "xyz");
  return bytes;
}

// F3 after a hit: a new scan from the byte after it. With hits close
// together, it finds the next one reading little more than the distance to
// it, rather than a whole chunk.
TEST(FileScanTest, ReadsLittleWhenTheNextHitIsNear) {
  test::ScratchDir dir;
  for (const uint64_t distance : {uint64_t{100}, uint64_t{4096}, uint64_t{60000}}) {
    const std::string bytes = HitsEvery(distance, 8 << 20);
    const std::string name = dir.Write("dense", bytes);
    test::LayerGuard guard;
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    for (const uint64_t hit : {distance, 40 * distance, 50 * distance + distance}) {
      ReadLog::Start();
      FileScan scan(files, kEditedFile, matcher);
      EXPECT_EQ(scan.First(hit + 1, bytes.size()), hit + distance) << distance;
      EXPECT_LE(ReadLog::bytes.load(), ChunkPlan::kFirstChunk + 2 * matcher.length()) << distance;
      EXPECT_EQ(scan.threads_started(), 0u) << distance;
    }
  }
}

// The calls the next test counts.
struct CallCount {
  static inline std::atomic<int> preads{0};
  static inline std::atomic<int> hole_looks{0};
  static inline std::atomic<int> looks{0};
  static int Fstat(int fd, struct stat* st) {
    ++looks;
    return SystemFileLayer().fstat(fd, st);
  }
  static ssize_t Pread(int fd, void* data, size_t size, off_t offset) {
    ++preads;
    return SystemFileLayer().pread(fd, data, size, offset);
  }
  static off_t Lseek(int fd, off_t offset, int whence) {
    if (whence == SEEK_DATA || whence == SEEK_HOLE) ++hole_looks;
    return SystemFileLayer().lseek(fd, offset, whence);
  }
};

// F3 through hits at a steady distance (records of one size): after the
// first press the caller reads once per press, all the bytes up to the hit
// in one piece, and reads the hit it has just read no second time; a file
// without holes is not asked where its holes are. A run that goes on from
// the last hit looks at the file once, before it reports the next.
TEST(FileScanTest, TakesOneReadAPressWhenHitsKeepTheirDistance) {
  using Calls = CallCount;
  test::ScratchDir dir;
  for (const uint64_t distance : {uint64_t{100}, uint64_t{4096}, uint64_t{60000}}) {
    const std::string bytes = HitsEvery(distance, 4 << 20);
    const std::string name = dir.Write("records", bytes);
    test::LayerGuard guard;
    ActiveFileLayer().pread = &Calls::Pread;
    ActiveFileLayer().lseek = &Calls::Lseek;
    ActiveFileLayer().fstat = &Calls::Fstat;
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    FileScan scan(files, kEditedFile, matcher);
    uint64_t hit = 0;
    for (int press = 0; press < 5; ++press) {
      SCOPED_TRACE("distance " + std::to_string(distance) + ", press " + std::to_string(press));
      Calls::looks = 0;
      scan.Continue();
      Calls::preads = 0;
      Calls::hole_looks = 0;
      EXPECT_EQ(scan.First(hit + 1, scan.LengthUpTo(bytes.size())), hit + distance);
      if (press > 0) {
        EXPECT_EQ(Calls::preads.load(), 1);
        EXPECT_EQ(Calls::looks.load(), 1);
      }
      EXPECT_EQ(Calls::hole_looks.load(), 0);
      hit += distance;
    }
    EXPECT_EQ(scan.threads_started(), 0u);
  }
}

// A read on the caller that throws (out of memory) leaves the scan through
// the exception: the threads are stopped and joined all the same. Every
// chunk holds a hit, and the caller reads again at every hit it reports.
TEST(FileScanTest, JoinsItsThreadsWhenLeftByAnException) {
  test::ScratchDir dir;
  constexpr size_t kChunk = 4096;
  std::string bytes(1024 * kChunk, 'a');
  for (size_t at = 10; at < bytes.size(); at += kChunk) bytes.replace(at, 3, "xyz");
  const std::string name = dir.Write("throwing", bytes);
  test::LayerGuard guard;
  ReadLog::Start();
  ReadLog::throw_on_test_thread_from = kChunk;
  {
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
    const WindowMatcher matcher({"xyz", 0xFF, '*', false});
    FileScan scan(files, kEditedFile, matcher, kChunk, 4);
    EXPECT_EQ(scan.First(0, bytes.size()), 10u);
    // The next hit lies in the second chunk, whose threads are started.
    EXPECT_THROW(scan.First(11, bytes.size()), std::bad_alloc);
    EXPECT_GT(scan.threads_started(), 0u);
  }
  const uint64_t read_when_left = ReadLog::bytes;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadLog::bytes.load(), read_when_left);
}

// Another program cuts the file short while the scan runs: the scan notices
// at the reads that meet the new end and again before it reports a hit, and
// reports a hit only on bytes the file has (past its end, zeros as always).
TEST(FileScanTest, ReportsOnlyHitsOnTheBytesOfAFileThatShrank) {
  constexpr uint64_t kMiB = 1 << 20;
  constexpr uint64_t kNone = UINT64_MAX;
  struct Case {
    const char* what;
    SearchRule rule;
    uint64_t planted;  // where "xyz" is, or kNone
    uint64_t cut_after_reading;
    std::optional<uint64_t> hit;
  };
  const Case cases[] = {
      {"zeros past the new end are no hit",
       {std::string(4, '\0'), 0xFF, '*', false},
       kNone,
       8 * kMiB,
       std::nullopt},
      {"a hit inside what is left is found", {"xyz", 0xFF, '*', false}, 2 * kMiB, kMiB, 2 * kMiB},
      // Cut after the read of the hit's last byte: the read before it holds
      // only its first bytes.
      {"a hit read before the cut, cut off before it is reported",
       {"xyz", 0xFF, '*', false},
       20 * kMiB,
       20 * kMiB + 2,
       std::nullopt},
      // Cut through the hit just after the read of its last byte: the hit
      // starts inside what is left, its last bytes are zeros now.
      {"a hit read whole, then cut through before it is reported",
       {"xyz", 0xFF, '*', false},
       4 * kMiB - 1,
       4 * kMiB + 1,
       std::nullopt},
  };
  constexpr uint64_t kLength = 32 * kMiB;
  constexpr uint64_t kCutTo = 4 * kMiB;
  // Small chunks: the threads work ahead 16 MiB at most, not past the whole
  // file, so reads after the cut meet the new end.
  constexpr size_t kChunk = 16 << 10;
  test::ScratchDir dir;
  test::LayerGuard guard;
  for (const Case& c : cases) {
    for (const unsigned threads : {4u, 0u}) {
      std::string bytes(kLength, 'A');
      if (c.planted != kNone) bytes.replace(c.planted, 3, "xyz");
      const std::string name = dir.Write("shrinking", bytes);
      ReadLog::Start();
      ReadLog::cut_path = name;
      ReadLog::cut_length = kCutTo;
      ReadLog::cut_at = c.cut_after_reading;
      FileTable files;
      ASSERT_TRUE(files.OpenBinary(name, kEditedFile));
      const WindowMatcher matcher(c.rule);
      FileScan scan(files, kEditedFile, matcher, kChunk, threads);
      std::optional<uint64_t> got;
      for (uint64_t from = 0; from < scan.file_length() && !got; from += 51200)
        got = scan.First(from, std::min(scan.file_length(), from + 51200));
      const std::string what = std::string(c.what) + ", threads " + std::to_string(threads);
      EXPECT_TRUE(ReadLog::cut_done) << what;
      EXPECT_EQ(got, c.hit) << what;
      if (!c.hit) {
        EXPECT_EQ(scan.file_length(), kCutTo) << what;
      }
      EXPECT_FALSE(scan.read_failed()) << what;
    }
  }
}

// Whether a run of zeros can qualify decides whether holes are scanned: it
// follows from the compared bytes alone, under the mask and the sign.
TEST(WindowMatcherTest, TellsWhetherZerosCanQualify) {
  struct ZeroCase {
    const char* what;
    SearchRule rule;
    bool matches_zeros;
  };
  const ZeroCase cases[] = {
      {"letters", {"abc", 0xFF, '*', false}, false},
      {"zeros", {std::string(3, '\0'), 0xFF, '*', false}, true},
      {"a zero and a letter", {std::string("\0a", 2), 0xFF, '*', false}, false},
      {"blank under 0xDF is zero", {"  ", 0xDF, '*', false}, true},
      {"letter under 0xDF", {"A", 0xDF, '*', false}, false},
      {"only wildcards", {"**", 0xFF, '*', false}, true},
      {"zeros as wildcards", {std::string(2, '\0'), 0xFF, 0, false}, true},
      {"a letter beside zero wildcards", {std::string("\0a", 2), 0xFF, 0, false}, false},
      {"wildcards and zeros", {std::string("*\0*", 3), 0xFF, '*', false}, true},
      {"negative letters", {"ab", 0xFF, '*', true}, true},
      {"negative zero", {std::string(1, '\0'), 0xFF, '*', true}, false},
      {"negative letter and zero", {std::string("a\0", 2), 0xFF, '*', true}, false},
      {"negative blank under 0xDF", {" ", 0xDF, '*', true}, false},
      {"negative letter under 0xDF", {"a", 0xDF, '*', true}, true},
      {"negative wildcards only", {"**", 0xFF, '*', true}, true},
      {"negative zero as wildcard", {std::string("\0a", 2), 0xFF, 0, true}, true},
      {"empty pattern", {"", 0xFF, '*', false}, true},
  };
  for (const ZeroCase& c : cases) {
    EXPECT_EQ(WindowMatcher(c.rule).MatchesZeros(), c.matches_zeros) << c.what;
    // The claim itself, on zeros in memory.
    const std::string zeros(c.rule.pattern.size() + 1, '\0');
    const bool qualifies =
        ReferenceFirst(reinterpret_cast<const uint8_t*>(zeros.data()), 1, c.rule) == 0;
    EXPECT_EQ(qualifies, c.matches_zeros) << c.what;
  }
}

// A sparse fixture: stretches of data at given offsets, holes between them,
// and the same bytes as one string.
struct SparseFile {
  std::string name;
  std::string bytes;
};

SparseFile WriteSparse(const test::ScratchDir& dir, const std::string& name, uint64_t length,
                       const std::vector<std::pair<uint64_t, std::string>>& stretches) {
  SparseFile file{dir.path() + "/" + name, std::string(length, '\0')};
  const int fd = open(file.name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
  for (const auto& [at, data] : stretches) {
    EXPECT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(data.size()));
    file.bytes.replace(at, data.size(), data);
  }
  close(fd);
  return file;
}

// Where the file system keeps no holes, nothing here can be passed over.
bool HasHoleAtStart(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY);
  const off_t data = lseek(fd, 0, SEEK_DATA);
  close(fd);
  return data > 0;
}

// Random layouts of data between holes, with the pattern planted across the
// edges of the data, where a hole's zeros and data bytes meet in one start.
class SparseCases : public RandomCases {
 public:
  using RandomCases::RandomCases;

  std::vector<std::pair<uint64_t, std::string>> Stretches(uint64_t length, const SearchRule& rule) {
    std::vector<std::pair<uint64_t, std::string>> out;
    const int count = Below(4);
    for (int i = 0; i < count; ++i) {
      // On a grain, or anywhere: then the block around it holds written zeros.
      uint64_t at =
          static_cast<uint64_t>(Below(static_cast<int>(length / kHoleGrain))) * kHoleGrain;
      if (Below(2)) at += static_cast<uint64_t>(Below(static_cast<int>(kHoleGrain)));
      std::string data = Bytes(1 + Below(9000));
      if (!rule.pattern.empty() && Below(2)) {
        // The pattern's tail at the start of the data, or its head at the end.
        const size_t cut = static_cast<size_t>(Below(static_cast<int>(rule.pattern.size())));
        if (Below(2))
          data.replace(0, std::min(data.size(), rule.pattern.size() - cut),
                       rule.pattern.substr(cut));
        else
          data = data + rule.pattern.substr(0, cut);
      }
      if (at + data.size() > length) at = length - data.size();
      out.emplace_back(at, data);
    }
    return out;
  }
};

// Rules whose pattern cannot match zeros (the holes are passed over) and ones
// that can (the holes are scanned), with zeros inside the pattern so that a
// start reaching from a hole into data can qualify.
SearchRule SparseRule(SparseCases& random) {
  static const SearchRule kRules[] = {
      {std::string("\0\0ab", 4), 0xFF, '*', false},
      {std::string("b\0\0", 3), 0xFF, '*', false},
      {std::string(" \0A", 3), 0xDF, '*', false},
      {std::string("a*\0", 3), 0xFF, '*', false},
      {std::string("\0\0\0a", 4), 0xFF, 0, false},
      {"ab", 0xFF, '*', true},
      {std::string("\0a", 2), 0xFF, '*', true},
      {std::string(3, '\0'), 0xFF, '*', false},
      {" ", 0xDF, '*', true},
  };
  if (random.Below(3) == 0) return random.Rule(20);
  return kRules[random.Below(sizeof kRules / sizeof kRules[0])];
}

TEST(FileScanTest, FindsTheSameFirstStartWhetherHolesArePassedOverOrNot) {
  test::ScratchDir dir;
  SparseCases random(4242);
  for (int round = 0; round < 200; ++round) {
    const SearchRule rule = SparseRule(random);
    const uint64_t length = kHoleGrain * (1 + random.Below(12)) + random.Below(3000);
    const SparseFile file =
        WriteSparse(dir, "s" + std::to_string(round), length, random.Stretches(length, rule));
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(file.name, kEditedFile));
    const WindowMatcher matcher(rule);
    FileScan scan(files, kEditedFile, matcher, 1 + random.Below(200000));
    const std::string padded = file.bytes + std::string(rule.pattern.size(), '\0');
    const auto* data = reinterpret_cast<const uint8_t*>(padded.data());
    uint64_t from = random.Below(static_cast<int>(length));
    while (from < length) {
      const uint64_t to = std::min<uint64_t>(length, from + 1 + random.Below(300000));
      const size_t expected = ReferenceFirst(data + from, to - from, rule);
      const auto got = scan.First(from, to);
      if (expected == kNoStart) {
        ASSERT_FALSE(got.has_value()) << Describe(rule) << " round " << round << " from " << from;
      } else {
        ASSERT_EQ(got, from + expected) << Describe(rule) << " round " << round;
        break;
      }
      from = to;
    }
    EXPECT_FALSE(scan.read_failed());
  }
}

TEST(FileScanTest, PassesOverHolesOnlyWhereZerosCannotQualify) {
  test::ScratchDir dir;
  const uint64_t data_at = 16 * kHoleGrain;
  const SparseFile file = WriteSparse(dir, "hole", 32 * kHoleGrain, {{data_at, "ab"}});
  if (!HasHoleAtStart(file.name)) GTEST_SKIP() << "the file system keeps no holes";
  const SearchRule rules[] = {
      {std::string("\0\0ab", 4), 0xFF, '*', false},  // cannot: starts 2 before the data
      {std::string(4, '\0'), 0xFF, '*', false},      // can: scanned from the start
      {"a", 0xFF, '*', true},                        // a zero differs from 'a': can
      {std::string(1, '\0'), 0xFF, '*', true},       // cannot
  };
  for (const SearchRule& rule : rules) {
    FileTable files;
    ASSERT_TRUE(files.OpenBinary(file.name, kEditedFile));
    const WindowMatcher matcher(rule);
    FileScan scan(files, kEditedFile, matcher);
    const uint64_t expected = matcher.MatchesZeros() ? 0 : data_at - (rule.pattern.size() - 1);
    EXPECT_EQ(scan.FirstPossibleStart(0), expected) << Describe(rule);
    // Past the block of the data only holes follow.
    if (!matcher.MatchesZeros()) {
      EXPECT_EQ(scan.FirstPossibleStart(data_at + kHoleGrain), FileScan::kNoMoreStarts);
    }
  }
}

// A console that notes the progress row each time the scan looks for a key,
// that is once per window shown, and has Escape pressed at look escape_at
// (from 1; 0 for never).
class ProgressConsole : public Console {
 public:
  void Present(const ScreenView&) override {}
  bool Poll(std::vector<KeyEvent>& out, int) override {
    std::string row;
    for (int col = kReportCol; col < kReportCol + kReportWidth; ++col)
      row += static_cast<char>(screen->ReadCellChar(41, col));
    shown.push_back(row);
    if (static_cast<int>(shown.size()) == escape_at) out.push_back({keys::Escape, false});
    return true;
  }
  // Time runs fast enough that the scan looks at the keyboard after every
  // window.
  double Now() override { return now += 1; }
  void Sleep(double) override {}
  void Beep() override {}

  static constexpr int kReportCol = 26;
  double now = 0;
  static constexpr int kReportWidth = 29;
  TextScreen* screen = nullptr;
  int escape_at = 0;
  std::vector<std::string> shown;
};

struct WholeScan {
  search::ScanOutcome outcome;
  std::vector<std::string> progress;  // row 41 at each window
  std::string report;                 // row 41 at the end
};

WholeScan ScanFile(const std::string& name, uint64_t start, const SearchRule& rule,
                   int escape_at = 0) {
  ProgressConsole console;
  TextScreen screen(console);
  console.screen = &screen;
  FileTable files;
  Editor ed(screen, files);
  StartUp(ed, name);
  console.shown.clear();
  console.escape_at = escape_at;
  ed.view.PagePosition = start;
  ed.search.SearchMask = rule.mask;
  ed.search.WildcardChar = rule.wildcard;
  ed.search.NegativeSearch = rule.negative ? 1 : 0;
  ed.search.PatternLength = static_cast<int64_t>(rule.pattern.size());
  std::copy(rule.pattern.begin(), rule.pattern.end(), ed.search.SearchPattern.begin());
  WholeScan scan;
  scan.outcome = search::ScanWindows(ed);
  scan.progress = console.shown;
  for (int col = ProgressConsole::kReportCol;
       col < ProgressConsole::kReportCol + ProgressConsole::kReportWidth; ++col)
    scan.report += static_cast<char>(screen.ReadCellChar(41, col));
  return scan;
}

uint64_t ShownOffset(const std::string& row) {
  return static_cast<uint64_t>(ParseNumber("&h" + row.substr(0, row.find(' '))));
}

// The scan over a sparse file against the same bytes written out in full:
// the same window, hit and report; the progress shown is a part of the one
// the full scan shows, in the same order, as windows inside holes are passed
// over.
TEST(SparseScanTest, ShowsTheSameHitAndAdvancingProgressAsScanningTheZeros) {
  test::ScratchDir dir;
  SparseCases random(99);
  for (int round = 0; round < 60; ++round) {
    const SearchRule rule = SparseRule(random);
    const uint64_t length = kHoleGrain * (4 + random.Below(40)) + random.Below(3000);
    const auto stretches = random.Stretches(length, rule);
    const SparseFile sparse = WriteSparse(dir, "sparse", length, stretches);
    const std::string full = dir.Write("full", sparse.bytes);
    const uint64_t start = random.Below(2) ? 0 : random.Below(static_cast<int>(length));

    const WholeScan got = ScanFile(sparse.name, start, rule);
    const WholeScan expected = ScanFile(full, start, rule);
    const std::string what = Describe(rule) + " round " + std::to_string(round);
    EXPECT_EQ(got.outcome.Found, expected.outcome.Found) << what;
    EXPECT_EQ(got.outcome.WindowStart, expected.outcome.WindowStart) << what;
    EXPECT_EQ(got.outcome.HitOffset, expected.outcome.HitOffset) << what;
    EXPECT_EQ(got.report, expected.report) << what;
    ASSERT_FALSE(got.progress.empty()) << what;
    EXPECT_EQ(got.progress.back(), expected.progress.back()) << what;
    size_t at = 0;  // the sparse run's progress, found in order in the full run's
    for (size_t i = 0; i < got.progress.size(); ++i) {
      if (i > 0) {
        EXPECT_GT(ShownOffset(got.progress[i]), ShownOffset(got.progress[i - 1])) << what;
      }
      while (at < expected.progress.size() && expected.progress[at] != got.progress[i]) ++at;
      ASSERT_LT(at, expected.progress.size()) << what << ": progress " << got.progress[i];
    }
    if (!WindowMatcher(rule).MatchesZeros() && HasHoleAtStart(sparse.name) && start == 0 &&
        stretches.empty()) {
      EXPECT_LE(got.progress.size(), 2u) << what << ": the holes were scanned";
    }
  }
}

// Escape between the windows shown ends a sparse scan as it ends the full scan
// at the same window: the same outcome and report.
TEST(SparseScanTest, EscapeEndsTheScanAsAtTheSameWindowOfTheFullScan) {
  test::ScratchDir dir;
  SparseCases random(2718);
  for (int round = 0; round < 40; ++round) {
    const SearchRule rule = SparseRule(random);
    const uint64_t length = kHoleGrain * (4 + random.Below(40)) + random.Below(3000);
    const SparseFile sparse = WriteSparse(dir, "sparse", length, random.Stretches(length, rule));
    const std::string full = dir.Write("full", sparse.bytes);
    const WholeScan uncancelled = ScanFile(sparse.name, 0, rule);
    const int escape_at = 1 + random.Below(static_cast<int>(uncancelled.progress.size()));
    const WholeScan got = ScanFile(sparse.name, 0, rule, escape_at);
    const std::string what = Describe(rule) + " round " + std::to_string(round);
    ASSERT_EQ(static_cast<int>(got.progress.size()), escape_at) << what;
    EXPECT_TRUE(got.outcome.Cancelled || got.outcome.Found) << what;
    // The same window in the full scan, and Escape pressed there.
    const WholeScan full_run = ScanFile(full, 0, rule);
    const auto at =
        std::find(full_run.progress.begin(), full_run.progress.end(), got.progress.back());
    ASSERT_NE(at, full_run.progress.end()) << what;
    const WholeScan expected =
        ScanFile(full, 0, rule, static_cast<int>(at - full_run.progress.begin()) + 1);
    EXPECT_EQ(got.outcome.Cancelled, expected.outcome.Cancelled) << what;
    EXPECT_EQ(got.outcome.Found, expected.outcome.Found) << what;
    EXPECT_EQ(got.outcome.WindowStart, expected.outcome.WindowStart) << what;
    EXPECT_EQ(got.report, expected.report) << what;
  }
}

}  // namespace
}  // namespace he
