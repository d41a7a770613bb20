// The search where the data resembles the pattern, early hits, F3 and a small
// file, each side by side in the same rounds with the machine's limit (the
// N-thread read and match of parallel_reader.h, on the same bytes) and rg.
//   periodic: 256 MiB of the byte A5, and 256 MiB of zeros; patterns that
//     match 8, 60 and 127 bytes before they fail (the fill byte n times, then
//     a byte the file lacks), exact, case-folded, with a wildcard among the
//     matching bytes, and negative (n bytes that differ, then the fill byte);
//     against the same file's search for one absent byte, and rg on the same
//     pattern as a byte regex;
//   early hit: the 60-byte pattern once, at 64 MiB in the A5 file, against the
//     limit's time to read 64 MiB;
//   F3: a 16-byte pattern every 4 KiB, 64 KiB and 1 MiB in random bytes; the
//     time of one press against the limit's time to read and match that far
//     (one thread up to 1 MiB: more would cost more than they save); beside
//     it the press's own continuation, from the key to its hit found (the
//     editor's OnHitFound hook), against the same limit, and the rest: the
//     hit's page read and drawn;
//   small: a random 256 MiB warm and 1 MiB, the first search of an absent
//     pattern against the limit.
// Each editor run is a fresh headless process (bench/search_typist.h); all
// files are warm in the page cache. Prints medians with the spread.
//   worst_case_bench [directory] [rounds, default 5] [--keep] [--only periodic|early|f3|small]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_support.h"
#include "editor/conversions.h"
#include "parallel_reader.h"
#include "search/chunk_workers.h"
#include "search_typist.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kPeriodicBytes = 256 * kMiB;
constexpr uint64_t kEarlyHitAt = 64 * kMiB;
constexpr uint64_t kF3FileBytes = 64 * kMiB;
constexpr uint8_t kAbsentByte = 0x01;
constexpr uint8_t kWildcard = '*';
constexpr char kF3Pattern[] = "zqxjkvbwpgfyhmtd";
constexpr char kChildFlag[] = "--one";
constexpr char kLimitFlag[] = "--limit";
constexpr char kStepsFlag[] = "--limit-steps";

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", static_cast<uint8_t>(c));
    text += pair;
  }
  return text;
}

std::string Unhex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// The child: one editor; its search key, whether it is negative, the pattern
// (stored as the previous one, so an empty entry takes it) and the F3 presses.
// Prints the seconds to the first wait and the median press.
int OneSearch(const std::string& file, const std::string& key, bool negative,
              const std::string& pattern, int presses) {
  std::deque<std::string> keys = {key};
  if (negative) {
    keys.emplace_back("-");
    keys.push_back(he::keys::Enter);
  }
  keys.push_back(he::keys::Enter);
  for (int i = 0; i < presses; ++i) keys.push_back(he::keys::F3);
  keys.push_back(he::keys::Escape);
  const bench::SearchTypist typist = bench::SearchScripted(file, keys, pattern);
  std::printf("%.9f %.9f %.9f\n", typist.seconds(), bench::Median(typist.press_seconds()),
              bench::Median(typist.found_seconds()));
  return 0;
}

// The child: the N-thread read and match of `bytes` from the start.
int Limit(const std::string& file, unsigned threads, uint64_t bytes) {
  const double seconds = bench::ParallelReadAndMatch(file, kF3Pattern, threads, 0, bytes);
  if (seconds < 0) return std::perror(file.c_str()), 1;
  std::printf("%.6f\n", seconds);
  return 0;
}

// Seconds for one thread to read and match each `step` bytes of the file
// in turn from its start, `count` steps, in 1 MiB reads: the file is open and
// the area ready before the clock starts, as the editor's are.
std::vector<double> StepSeconds(const std::string& file, uint64_t step, int count) {
  std::vector<double> seconds;
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return seconds;
  const auto length = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
  const he::WindowMatcher matcher(he::SearchRule{kF3Pattern, 0xFF, '*', false});
  std::atomic<uint64_t> hits{0};
  const bench::ReadArea area;
  // Its pages are touched once before, as the editor's are by its first search.
  bench::ReadAndMatchPart(fd, matcher, 0, std::min<uint64_t>(length, kMiB), length, hits,
                          area.bytes);
  for (int i = 0; i < count; ++i) {
    const uint64_t from = i * step;
    const auto start = std::chrono::steady_clock::now();
    bench::ReadAndMatchPart(fd, matcher, from, std::min(length, from + step), length, hits,
                            area.bytes);
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  close(fd);
  return seconds;
}

// The child: the median of `count` steps.
int LimitSteps(const std::string& file, uint64_t step, int count) {
  const std::vector<double> seconds = StepSeconds(file, step, count);
  if (seconds.empty()) return std::perror(file.c_str()), 1;
  std::printf("%.9f\n", bench::Median(seconds));
  return 0;
}

struct Series {
  std::vector<double> first;
  std::vector<double> press;
  std::vector<double> found;  // of each press, the part up to its hit found
};

double Field(const std::string& output, int index) {
  const char* at = output.c_str();
  char* end = nullptr;
  double value = 0;
  for (int i = 0; i <= index; ++i, at = end) value = std::strtod(at, &end);
  return value;
}

// Runs argv `rounds` times; field `index` of each output (or the wall time
// for a tool that does not time itself).
Series Run(const std::vector<std::string>& argv, int rounds, bool times_itself) {
  Series series;
  for (int r = 0; r < rounds; ++r) {
    const bench::ChildRun run = bench::RunCapturing(argv);
    series.first.push_back(times_itself ? Field(run.output, 0) : run.seconds);
    series.press.push_back(times_itself ? Field(run.output, 1) : 0);
    series.found.push_back(times_itself ? Field(run.output, 2) : 0);
  }
  return series;
}

bool WriteFile(const std::string& path, uint64_t bytes, uint8_t fill) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  const std::string block(kMiB, static_cast<char>(fill));
  bool ok = true;
  for (uint64_t done = 0; done < bytes && ok; done += kMiB)
    ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  return close(fd) == 0 && ok;
}

bool Plant(const std::string& path, uint64_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                  static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// rg's regex for the same rule: a class of the bytes each pattern byte
// accepts under the mask, any byte for the wildcard.
std::string RegexOf(const std::string& pattern, uint8_t mask, bool negative) {
  std::string regex = "(?s-u)";
  for (const char c : pattern) {
    const auto p = static_cast<uint8_t>(c);
    if (p == kWildcard) {
      regex += ".";
      continue;
    }
    regex += negative ? "[^" : "[";
    for (int b = 0; b < 256; ++b) {
      if ((b & mask) != (p & mask)) continue;
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      regex += escaped;
    }
    regex += "]";
  }
  return regex;
}

struct Kind {
  const char* name;
  const char* key;
  uint8_t mask;
  bool wildcard;
  bool negative;
};

constexpr Kind kKinds[] = {
    {"exact", "H", 0xFF, false, false},
    {"case-folded", "h", 0xDF, false, false},
    {"wildcard", "H", 0xFF, true, false},
    {"negative", "H", 0xFF, false, true},
};

// n bytes that pass, then one that fails: the fill byte and an absent one, or
// for a negative search the other way round.
std::string PatternOf(const Kind& kind, uint8_t fill, int n) {
  const uint8_t pass = kind.negative ? kAbsentByte : fill;
  const uint8_t fail = kind.negative ? fill : kAbsentByte;
  std::string pattern(static_cast<size_t>(n), static_cast<char>(pass));
  if (kind.wildcard) pattern[static_cast<size_t>(n / 2)] = static_cast<char>(kWildcard);
  return pattern + static_cast<char>(fail);
}

class Bench {
 public:
  Bench(std::string self, int rounds) : self_(std::move(self)), rounds_(rounds) {}

  double Editor(const std::string& file, const Kind& kind, const std::string& pattern) {
    const Series s =
        Run({self_, kChildFlag, file, kind.key, kind.negative ? "1" : "0", Hex(pattern), "0"},
            rounds_, true);
    return bench::Median(s.first);
  }

  Series EditorSeries(const std::string& file, const std::string& pattern, int presses) {
    return Run({self_, kChildFlag, file, "H", "0", Hex(pattern), std::to_string(presses)}, rounds_,
               true);
  }

  double LimitSeconds(const std::string& file, uint64_t bytes) {
    const unsigned threads = std::max(1u, he::ChunkWorkers::ThreadsForThisMachine());
    return bench::Median(
        Run({self_, kLimitFlag, file, std::to_string(threads), std::to_string(bytes)}, rounds_,
            true)
            .first);
  }

  double StepSeconds(const std::string& file, uint64_t step, int count) {
    return bench::Median(
        Run({self_, kStepsFlag, file, std::to_string(step), std::to_string(count)}, rounds_, true)
            .first);
  }

  double Rg(const std::string& file, const std::string& regex) {
    return bench::Median(
        Run({"rg", "-c", "-a", "--no-unicode", "-e", regex, file}, rounds_, false).first);
  }

 private:
  std::string self_;
  int rounds_;
};

void Periodic(Bench& b, const std::string& file, uint8_t fill) {
  const Kind& exact = kKinds[0];
  const double absent = b.Editor(file, exact, std::string(1, static_cast<char>(kAbsentByte)));
  const double limit = b.LimitSeconds(file, kPeriodicBytes);
  std::printf("256 MiB of %02X: absent byte %.4f s, %u-thread limit %.4f s\n", fill, absent,
              he::ChunkWorkers::ThreadsForThisMachine(), limit);
  std::printf("  %-12s %4s %10s %10s %9s %8s\n", "kind", "n", "he s", "rg s", "he/absent", "he/rg");
  for (const Kind& kind : kKinds) {
    for (const int n : {8, 60, 127}) {
      const std::string pattern = PatternOf(kind, fill, n);
      const double he = b.Editor(file, kind, pattern);
      const double rg = b.Rg(file, RegexOf(pattern, kind.mask, kind.negative));
      std::printf("  %-12s %4d %10.4f %10.4f %9.2f %8.2f\n", kind.name, n, he, rg, he / absent,
                  he / rg);
    }
  }
}

void EarlyHit(Bench& b, const std::string& file) {
  const Kind& exact = kKinds[0];
  const std::string pattern = PatternOf(exact, 0xA5, 60);
  const double he = b.Editor(file, exact, pattern);
  const double limit = b.LimitSeconds(file, kEarlyHitAt);
  std::printf(
      "hit at 64 MiB behind A5 x 60: he %.4f s, limit to read 64 MiB %.4f s, he/limit %.2f\n", he,
      limit, he / limit);
}

void F3(Bench& b, const std::string& dir) {
  std::printf("F3 per press, 16-byte pattern in random bytes (median press)\n");
  for (const uint64_t every : {4 * uint64_t{1} << 10, 64 * uint64_t{1} << 10, kMiB}) {
    const std::string file = dir + "/he-worst-f3.bin";
    if (!bench::EnsureRandomFile(file, kF3FileBytes)) return (void)std::perror(file.c_str());
    for (uint64_t at = every - 1; at + sizeof kF3Pattern < kF3FileBytes; at += every)
      Plant(file, at, kF3Pattern);
    const int presses = static_cast<int>(std::min<uint64_t>(200, kF3FileBytes / every - 2));
    const Series s = b.EditorSeries(file, std::string(kF3Pattern), presses);
    const double he = bench::Median(s.press);
    const double found = bench::Median(s.found);
    const double limit = b.StepSeconds(file, every, presses);
    std::printf(
        "  every %7llu B: he %8.1f us (medians of runs %.1f-%.1f), limit %7.1f us, he/limit "
        "%.2f; to the hit %7.1f us, page shown %6.1f us, to the hit/limit %.2f\n",
        static_cast<unsigned long long>(every), he * 1e6,
        *std::min_element(s.press.begin(), s.press.end()) * 1e6,
        *std::max_element(s.press.begin(), s.press.end()) * 1e6, limit * 1e6, he / limit,
        found * 1e6, (he - found) * 1e6, found / limit);
    unlink(file.c_str());
  }
}

void Small(Bench& b, const std::string& dir) {
  for (const uint64_t bytes : {kPeriodicBytes, kMiB}) {
    const std::string file = dir + "/he-worst-random.bin";
    if (!bench::EnsureRandomFile(file, bytes)) return (void)std::perror(file.c_str());
    const Kind& exact = kKinds[0];
    const double he = b.Editor(file, exact, kF3Pattern);
    const double limit = b.LimitSeconds(file, bytes);
    const double single = b.StepSeconds(file, bytes, 1);
    std::printf(
        "random %llu MiB warm: he %.5f s, %u-thread limit %.5f s (he/limit %.2f), one thread "
        "%.5f s (he - one %.3f ms)\n",
        static_cast<unsigned long long>(bytes / kMiB), he,
        he::ChunkWorkers::ThreadsForThisMachine(), limit, he / limit, single, (he - single) * 1e3);
    unlink(file.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], kChildFlag) == 0)
    return OneSearch(argv[2], argv[3], std::strcmp(argv[4], "1") == 0, Unhex(argv[5]),
                     std::atoi(argv[6]));
  if (argc == 5 && std::strcmp(argv[1], kLimitFlag) == 0)
    return Limit(argv[2], static_cast<unsigned>(std::atoi(argv[3])),
                 std::strtoull(argv[4], nullptr, 10));
  if (argc == 5 && std::strcmp(argv[1], kStepsFlag) == 0)
    return LimitSteps(argv[2], std::strtoull(argv[3], nullptr, 10), std::atoi(argv[4]));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string dir;
  int rounds = 5;
  bool keep = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep")
      keep = true;
    else if (arg == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (dir.empty())
      dir = arg;
    else
      rounds = std::max(1, std::atoi(arg.c_str()));
  }
  if (dir.empty()) dir = bench::TempDirectory();
  if (!bench::HaveTool("rg")) return std::fprintf(stderr, "rg is needed (scripts/bench.sh)\n"), 1;
  Bench b(bench::SelfPath(), rounds);
  std::printf("in %s, %d rounds, medians, warm; the editor's scan uses %u threads\n", dir.c_str(),
              rounds, he::ChunkWorkers::ThreadsForThisMachine());
  auto wanted = [&only](const char* part) { return only.empty() || only == part; };
  for (const uint8_t fill : {uint8_t{0xA5}, uint8_t{0x00}}) {
    const bool early = fill == 0xA5 && wanted("early");
    if (!wanted("periodic") && !early) continue;
    const std::string file = dir + "/he-worst-periodic.bin";
    if (!WriteFile(file, kPeriodicBytes, fill)) return std::perror(file.c_str()), 1;
    if (wanted("periodic")) Periodic(b, file, fill);
    if (early) {
      const std::string pattern = PatternOf(kKinds[0], fill, 60);
      Plant(file, kEarlyHitAt, pattern);
      EarlyHit(b, file);
    }
    if (!keep) unlink(file.c_str());
  }
  if (wanted("f3")) F3(b, dir);
  if (wanted("small")) Small(b, dir);
  return 0;
}
