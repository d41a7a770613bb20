// The first search a user makes: a fresh process opens the editor on a 1 GiB
// file of random bytes, the keys A, a 16-byte pattern that does not occur and
// Enter are typed, and the time runs from Enter until the editor waits for a
// key again with "Niet (meer) gevonden" on the screen. The editor runs headless
// (the library with a console that types the keys), one fresh process per run.
// Side by side in the same rounds, each as its own process on the same file:
//   LC_ALL=C grep -c -F PATTERN, rg -c -F PATTERN with and without its
//   memory map (when installed),
//   dd if=FILE of=/dev/null bs=1M (the bare read).
// Warm: the file in the page cache. Cold: the page cache dropped before every
// run (needs write access to /proc/sys/vm/drop_caches; skipped otherwise).
// Prints medians and the ratios of the editor's time to each tool's.
//   first_search_bench [directory] [rounds, default 5] [--keep]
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
#include "search_typist.h"

namespace {

constexpr uint64_t kFileBytes = uint64_t{1} << 30;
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

struct Tool {
  const char* name;
  std::vector<std::string> argv;
};

struct Series {
  std::vector<double> seconds;
  std::vector<double> cpu;
};

void Report(const char* what, const Series& editor, const std::vector<Tool>& tools,
            const std::vector<Series>& series) {
  const double he = bench::Median(editor.seconds);
  std::printf("%s: he first search %.3f s (CPU %.3f s)\n", what, he, bench::Median(editor.cpu));
  for (size_t i = 0; i < tools.size(); ++i) {
    const double t = bench::Median(series[i].seconds);
    std::printf("  %-28s %.3f s (CPU %.3f s)   he/tool %.2f\n", tools[i].name, t,
                bench::Median(series[i].cpu), he / t);
  }
}

// Rounds of the editor and every tool, interleaved so that they share the
// machine's state; cold rounds drop the page cache before every run.
bool Measure(const std::string& self, const std::string& file, const std::vector<Tool>& tools,
             int rounds, bool cold) {
  Series editor;
  std::vector<Series> series(tools.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < tools.size(); ++i) {
      if (cold && !bench::DropPageCache()) return false;
      const bench::ChildRun run = bench::RunCapturing(tools[i].argv);
      series[i].seconds.push_back(run.seconds);
      series[i].cpu.push_back(run.cpu_seconds);
    }
    if (cold && !bench::DropPageCache()) return false;
    const bench::ChildRun run = bench::RunCapturing({self, kChildFlag, file});
    if (!run.ok) return std::fprintf(stderr, "the editor's search failed\n"), false;
    editor.seconds.push_back(std::atof(run.output.c_str()));
    editor.cpu.push_back(run.cpu_seconds);
  }
  Report(cold ? "cold" : "warm", editor, tools, series);
  return true;
}

}  // namespace

// The child: the N-thread read and match of the same file; seconds on stdout.
int Limit(const std::string& file, unsigned threads) {
  const double seconds = bench::ParallelReadAndMatch(file, kAbsentPattern, threads);
  if (seconds < 0) return std::perror(file.c_str()), 1;
  std::printf("%.6f\n", seconds);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) return OneSearch(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], kLimitFlag) == 0)
    return Limit(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  std::string dir;
  int rounds = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep")
      keep = true;
    else if (dir.empty())
      dir = arg;
    else
      rounds = std::max(1, std::atoi(arg.c_str()));
  }
  if (dir.empty()) dir = bench::TempDirectory();
  const std::string file = dir + "/he-first-search.bin";
  if (!bench::EnsureRandomFile(file, kFileBytes)) return std::perror(file.c_str()), 1;
  const std::string self = bench::SelfPath();

  std::vector<Tool> tools = {
      {"LC_ALL=C grep -c -F",
       {"/usr/bin/env", "LC_ALL=C", "grep", "-c", "-F", kAbsentPattern, file}},
      {"dd bs=1M of=/dev/null", {"dd", "if=" + file, "of=/dev/null", "bs=1M", "status=none"}},
  };
  // rg maps a single file into memory by default and so skips the copy out of
  // the page cache that read() makes; --no-mmap reads as the editor does.
  if (bench::HaveTool("rg")) {
    tools.insert(tools.begin() + 1, {"rg -c -F", {"rg", "-c", "-F", kAbsentPattern, file}});
    tools.insert(tools.begin() + 2,
                 {"rg -c -F --no-mmap", {"rg", "-c", "-F", "--no-mmap", kAbsentPattern, file}});
  } else {
    std::printf("rg: not installed (scripts/bench.sh installs it as root); left out\n");
  }
  std::printf("file: 1 GiB of random bytes in %s, %d rounds, medians\n", dir.c_str(), rounds);
  // Into the page cache.
  bench::RunCapturing({"dd", "if=" + file, "of=/dev/null", "bs=1M", "status=none"});
  bool ok = Measure(self, file, tools, rounds, false);
  if (ok && bench::CanDropPageCache())
    ok = Measure(self, file, tools, rounds, true);
  else if (ok)
    std::printf("cold: skipped (no write access to /proc/sys/vm/drop_caches)\n");
  if (!keep) unlink(file.c_str());
  return ok ? 0 : 1;
}
