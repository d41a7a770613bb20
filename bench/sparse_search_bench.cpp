// A search through a sparse disk image: 1 TiB long, 4 MiB of data (random
// letters) in 64 stretches of 64 KiB, one every 16 GiB, holes between them. The editor
// runs headless in a fresh process per run (keys A, pattern, Enter), timed
// from Enter until it waits for a key again:
//   absent: a 16-byte pattern that does not occur, to "Niet (meer) gevonden";
//   last:   a 16-byte pattern whose last byte is the last data byte, found.
// Side by side in the same rounds: the time to read the data stretches alone
// (found with SEEK_DATA / SEEK_HOLE, read with pread), LC_ALL=C grep -c -F
// and rg -c -F (each stopped after kToolLimitSeconds). Prints medians and
// ratios. The file is warm in the page cache.
//   sparse_search_bench [directory] [rounds, default 3] [--keep] [--gib N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "editor/conversions.h"
#include "search_typist.h"

namespace {

constexpr uint64_t kStretchBytes = uint64_t{64} << 10;
constexpr int kStretches = 64;
uint64_t file_gib = 1024;  // --gib N: a smaller image, for slow scans

uint64_t FileBytes() {
  return file_gib << 30;
}

uint64_t StretchEvery() {
  return FileBytes() / kStretches;
}
constexpr char kAbsentPattern[] = "zqxjkvbwpgfyhmtd";
constexpr char kLastPattern[] = "ZqZqZqZqZqZqZqZq";
constexpr char kNotFound[] = "Niet (meer) gevonden";
constexpr char kChildFlag[] = "--one-search";
constexpr int kToolLimitSeconds = 5;

uint64_t StretchAt(int k) {
  return static_cast<uint64_t>(k) * StretchEvery() + StretchEvery() / 2;
}

uint64_t LastPatternAt() {
  return StretchAt(kStretches - 1) + kStretchBytes - (sizeof kLastPattern - 1);
}

bool WriteImage(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(FileBytes())) == 0;
  std::string block(kStretchBytes, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int k = 0; k < kStretches && ok; ++k) {
    for (char& b : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<char>('a' + x % 26);  // letters: the patterns never occur by chance
    }
    if (k == kStretches - 1)
      block.replace(block.size() - (sizeof kLastPattern - 1), sizeof kLastPattern - 1,
                    kLastPattern);
    ok = pwrite(fd, block.data(), block.size(), static_cast<off_t>(StretchAt(k))) ==
         static_cast<ssize_t>(block.size());
  }
  return close(fd) == 0 && ok;
}

// Every data byte read once, as a tool that knows where the data is would.
double ReadDataSeconds(const std::string& path, uint64_t& bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buf(1 << 20);
  bytes = 0;
  off_t at = 0;
  for (;;) {
    const off_t data = lseek(fd, at, SEEK_DATA);
    if (data < 0) break;
    const off_t hole = lseek(fd, data, SEEK_HOLE);
    for (off_t p = data; p < hole;) {
      const ssize_t n =
          pread(fd, buf.data(), std::min<off_t>(static_cast<off_t>(buf.size()), hole - p), p);
      if (n <= 0) break;
      p += n;
      bytes += static_cast<uint64_t>(n);
    }
    at = hole;
  }
  close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int OneSearch(const std::string& file, const std::string& pattern) {
  const bench::SearchTypist typist = bench::SearchOnce(file, pattern);
  std::printf("%.6f %s\n", typist.seconds(), typist.report().c_str());
  return 0;
}

struct EditorRun {
  double seconds = 0;
  std::string report;
};

EditorRun RunEditor(const std::string& self, const std::string& file, const char* pattern) {
  const bench::ChildRun run = bench::RunCapturing({self, kChildFlag, file, pattern});
  EditorRun out;
  if (!run.ok) return out;
  const size_t space = run.output.find(' ');
  out.seconds = std::atof(run.output.substr(0, space).c_str());
  out.report = space == std::string::npos ? "" : run.output.substr(space + 1);
  return out;
}

double ToolSeconds(const std::vector<std::string>& argv, bool& finished) {
  std::vector<std::string> limited = {"timeout", std::to_string(kToolLimitSeconds)};
  limited.insert(limited.end(), argv.begin(), argv.end());
  const bench::ChildRun run = bench::RunCapturing(limited);
  finished = run.seconds < kToolLimitSeconds;
  return run.seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0) return OneSearch(argv[2], argv[3]);
  std::string dir;
  int rounds = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--keep")
      keep = true;
    else if (arg == "--gib" && i + 1 < argc)
      file_gib = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
    else if (dir.empty())
      dir = arg;
    else
      rounds = std::max(1, std::atoi(arg.c_str()));
  }
  if (dir.empty()) dir = bench::TempDirectory();
  const std::string file = dir + "/he-sparse-image.bin";
  if (!WriteImage(file)) return std::perror(file.c_str()), 1;
  const std::string self = bench::SelfPath();
  const bool have_rg = bench::HaveTool("rg");
  std::printf("file: %llu GiB sparse, %d stretches of 64 KiB data, in %s; %d rounds, medians\n",
              static_cast<unsigned long long>(file_gib), kStretches, dir.c_str(), rounds);

  std::vector<double> absent, last, data, grep, rg;
  bool all_found = true, none_found = true, grep_done = true, rg_done = true;
  const std::string expected = he::HexText(LastPatternAt());
  for (int r = 0; r < rounds; ++r) {
    uint64_t bytes = 0;
    data.push_back(ReadDataSeconds(file, bytes));
    const EditorRun a = RunEditor(self, file, kAbsentPattern);
    absent.push_back(a.seconds);
    none_found = none_found && a.report.find(kNotFound) != std::string::npos;
    const EditorRun l = RunEditor(self, file, kLastPattern);
    last.push_back(l.seconds);
    all_found = all_found && l.report.find(expected) != std::string::npos;
    bool done = false;
    grep.push_back(
        ToolSeconds({"env", "LC_ALL=C", "grep", "-c", "-F", kAbsentPattern, file}, done));
    grep_done = grep_done && done;
    if (have_rg) {
      rg.push_back(ToolSeconds({"rg", "-c", "-F", kAbsentPattern, file}, done));
      rg_done = rg_done && done;
    }
    if (r == 0) std::printf("data read: %.1f MiB\n", static_cast<double>(bytes) / (1 << 20));
  }
  const double read = bench::Median(data);
  std::printf("he absent pattern: %.3f s (%s)   he/data read %.1f\n", bench::Median(absent),
              none_found ? "Niet (meer) gevonden" : "NOT REPORTED AS ABSENT",
              bench::Median(absent) / read);
  std::printf("he pattern at the last data byte: %.3f s (%s at %s)   he/data read %.1f\n",
              bench::Median(last), all_found ? "found" : "NOT FOUND", expected.c_str(),
              bench::Median(last) / read);
  std::printf("data read alone: %.4f s\n", read);
  std::printf("LC_ALL=C grep -c -F: %.3f s%s   he absent/grep %.2f\n", bench::Median(grep),
              grep_done ? "" : " (stopped at the limit)",
              bench::Median(absent) / bench::Median(grep));
  if (have_rg)
    std::printf("rg -c -F: %.3f s%s   he absent/rg %.3f\n", bench::Median(rg),
                rg_done ? "" : " (stopped at the limit)",
                bench::Median(absent) / bench::Median(rg));
  else
    std::printf("rg: not installed; left out\n");
  if (!keep) unlink(file.c_str());
  return all_found && none_found ? 0 : 1;
}
