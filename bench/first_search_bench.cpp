// The first search a user makes: a fresh process opens the editor on a file of
// random bytes (1 GiB and 8 GiB unless told), the keys A, a 16-byte pattern
// that does not occur and Enter are typed, and the time runs from Enter until
// the editor waits for a key again with "Niet (meer) gevonden" on the screen.
// The editor runs headless (the library with a console that types the keys),
// one fresh process per run. Side by side in the same rounds, each as its own
// process on the same file:
//   the machine's limit: as many threads as the editor's scan uses, each
//   reading its own part of the file and matching it (parallel_reader.h),
//   timed from its first read to its last match,
//   LC_ALL=C grep -c -F PATTERN, rg -c -F PATTERN with and without its
//   memory map (when installed),
//   dd if=FILE of=/dev/null bs=1M (the bare read).
// Warm: the file in the page cache. Cold: the page cache dropped before every
// run (needs write access to /proc/sys/vm/drop_caches; skipped otherwise).
// Prints medians with the spread (fastest and slowest run) and the ratio of
// the editor's median to each tool's.
//   first_search_bench [directory] [rounds, default 5] [--sizes 1,8] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "parallel_reader.h"
#include "search/chunk_workers.h"
#include "search_typist.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr char kAbsentPattern[] = "zqxjkvbwpgfyhmtd";  // 16 bytes
constexpr char kNotFound[] = "Niet (meer) gevonden";
constexpr char kChildFlag[] = "--one-search";
constexpr char kLimitFlag[] = "--limit";

// The child: one editor, one search; the key-to-message seconds on stdout.
int OneSearch(const std::string& file) {
  const bench::SearchTypist typist = bench::SearchOnce(file, kAbsentPattern);
  if (typist.report().find(kNotFound) == std::string::npos)
    return std::fprintf(stderr, "no \"%s\" on the screen\n", kNotFound), 1;
  std::printf("%.6f\n", typist.seconds());
  return 0;
}

// The child: the N-thread read and match of the same file; seconds on stdout.
int Limit(const std::string& file, unsigned threads) {
  const double seconds = bench::ParallelReadAndMatch(file, kAbsentPattern, threads);
  if (seconds < 0) return std::perror(file.c_str()), 1;
  std::printf("%.6f\n", seconds);
  return 0;
}

struct Tool {
  std::string name;
  std::vector<std::string> argv;
  bool times_itself = false;  // prints its own seconds, as the editor's child does
};

struct Series {
  std::vector<double> seconds;
  std::vector<double> cpu;
};

std::string Spread(const std::vector<double>& v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f-%.3f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

void Report(const std::string& what, const Series& editor, const std::vector<Tool>& tools,
            const std::vector<Series>& series) {
  const double he = bench::Median(editor.seconds);
  std::printf("%s: he first search %.3f s (spread %s, CPU %.3f s)\n", what.c_str(), he,
              Spread(editor.seconds).c_str(), bench::Median(editor.cpu));
  for (size_t i = 0; i < tools.size(); ++i) {
    const double t = bench::Median(series[i].seconds);
    std::printf("  %-34s %.3f s (spread %s, CPU %.3f s)   he/tool %.2f\n", tools[i].name.c_str(), t,
                Spread(series[i].seconds).c_str(), bench::Median(series[i].cpu), he / t);
  }
}

// Rounds of the editor and every tool, interleaved so that they share the
// machine's state; cold rounds drop the page cache before every run.
bool Measure(const std::string& self, const std::string& what, const std::string& file,
             const std::vector<Tool>& tools, int rounds, bool cold) {
  Series editor;
  std::vector<Series> series(tools.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < tools.size(); ++i) {
      if (cold && !bench::DropPageCache()) return false;
      const bench::ChildRun run = bench::RunCapturing(tools[i].argv);
      if (tools[i].times_itself && !run.ok)
        return std::fprintf(stderr, "%s failed\n", tools[i].name.c_str()), false;
      series[i].seconds.push_back(tools[i].times_itself ? std::atof(run.output.c_str())
                                                        : run.seconds);
      series[i].cpu.push_back(run.cpu_seconds);
    }
    if (cold && !bench::DropPageCache()) return false;
    const bench::ChildRun run = bench::RunCapturing({self, kChildFlag, file});
    if (!run.ok) return std::fprintf(stderr, "the editor's search failed\n"), false;
    editor.seconds.push_back(std::atof(run.output.c_str()));
    editor.cpu.push_back(run.cpu_seconds);
  }
  Report(what + (cold ? ", cold" : ", warm"), editor, tools, series);
  return true;
}

std::vector<Tool> ToolsFor(const std::string& self, const std::string& file) {
  const unsigned threads = std::max(1u, he::ChunkWorkers::ThreadsForThisMachine());
  std::vector<Tool> tools = {
      {std::to_string(threads) + "-thread read+match (the limit)",
       {self, kLimitFlag, file, std::to_string(threads)},
       true},
      {"LC_ALL=C grep -c -F",
       {"/usr/bin/env", "LC_ALL=C", "grep", "-c", "-F", kAbsentPattern, file}},
      {"dd bs=1M of=/dev/null", {"dd", "if=" + file, "of=/dev/null", "bs=1M", "status=none"}},
  };
  // rg maps a single file into memory by default and so skips the copy out of
  // the page cache that read() makes; --no-mmap reads as the editor does.
  if (bench::HaveTool("rg")) {
    tools.insert(tools.begin() + 2, {"rg -c -F", {"rg", "-c", "-F", kAbsentPattern, file}});
    tools.insert(tools.begin() + 3,
                 {"rg -c -F --no-mmap", {"rg", "-c", "-F", "--no-mmap", kAbsentPattern, file}});
  }
  return tools;
}

std::vector<uint64_t> ParseSizes(const std::string& list) {
  std::vector<uint64_t> sizes;
  for (size_t at = 0; at < list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const long gib = std::atol(list.substr(at, comma - at).c_str());
    if (gib > 0) sizes.push_back(static_cast<uint64_t>(gib) * kGiB);
    at = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return OneSearch(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], kLimitFlag) == 0)
    return Limit(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  std::string dir;
  int rounds = 5;
  bool keep = false;
  std::vector<uint64_t> sizes = {kGiB, 8 * kGiB};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep")
      keep = true;
    else if (arg == "--sizes" && i + 1 < argc)
      sizes = ParseSizes(argv[++i]);
    else if (dir.empty())
      dir = arg;
    else
      rounds = std::max(1, std::atoi(arg.c_str()));
  }
  if (dir.empty()) dir = bench::TempDirectory();
  const std::string self = bench::SelfPath();
  if (!bench::HaveTool("rg"))
    std::printf("rg: not installed (scripts/bench.sh installs it as root); left out\n");
  std::printf(
      "files of random bytes in %s, %d rounds, medians; the editor's scan uses %u threads\n",
      dir.c_str(), rounds, he::ChunkWorkers::ThreadsForThisMachine());
  bool ok = true;
  for (const uint64_t bytes : sizes) {
    const std::string what = std::to_string(bytes / kGiB) + " GiB";
    const std::string file = dir + "/he-first-search-" + std::to_string(bytes / kGiB) + "g.bin";
    if (!bench::EnsureRandomFile(file, bytes)) return std::perror(file.c_str()), 1;
    const std::vector<Tool> tools = ToolsFor(self, file);
    // Into the page cache.
    bench::RunCapturing({"dd", "if=" + file, "of=/dev/null", "bs=1M", "status=none"});
    ok = ok && Measure(self, what, file, tools, rounds, false);
    if (ok && bench::CanDropPageCache())
      ok = Measure(self, what, file, tools, rounds, true);
    else if (ok)
      std::printf("%s, cold: skipped (no write access to /proc/sys/vm/drop_caches)\n",
                  what.c_str());
    if (!keep) unlink(file.c_str());
  }
  return ok ? 0 : 1;
}
