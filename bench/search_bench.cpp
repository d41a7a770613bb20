// The search's window scan through 1 GiB files in the page cache, against
// GNU grep on the same bytes in the same run:
//   exact:    a 16-byte pattern that does not occur, vs LC_ALL=C grep -c -F
//   folding:  the same under the mask 0xDF,            vs LC_ALL=C grep -c -F -i
//   negative: 'A' searched negatively in 1 GiB of 'A', vs LC_ALL=C grep -c -F B
//             on 1 GiB of lines of 'A' (grep looks at every byte for one that
//             is not 'A'; a file without line ends would make grep hold it all
//             as one line, so grep gets the same bytes cut into 1 KiB lines)
// Each figure is the best of several runs in one process, so it is the speed of
// a repeated search; first_search_bench times the first one in a fresh
// process. The ratio is scan time / grep time.
//   search_bench [directory for the files, default $TMPDIR or /tmp] [--keep]
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "editor/main_loop.h"
#include "search/search_stages.h"
#include "search/window_scan.h"

namespace {

constexpr uint64_t kFileBytes = uint64_t{1} << 30;
constexpr int kRuns = 5;
constexpr char kAbsentPattern[] = "zqxjkvbwpgfyhmtd";  // 16 bytes, never written below

// A console that shows nothing and has no keys, but looks at a real (empty)
// pipe when asked for keys without waiting, as the terminal would.
class QuietConsole : public he::Console {
 public:
  QuietConsole() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~QuietConsole() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void Present(const he::ScreenView&) override { ++presents; }
  bool Poll(std::vector<he::KeyEvent>&, int timeout_ms) override {
    pollfd p{fds_[0], POLLIN, 0};
    poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    return true;
  }
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(double) override {}
  void Beep() override {}
  int presents = 0;

 private:
  int fds_[2];
};

double Seconds(const std::function<void()>& work) {
  const auto t0 = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Writes a file of kFileBytes from repeated blocks made by fill, unless it is
// already there.
void MakeFile(const std::string& path, const std::function<void(std::string&)>& fill) {
  struct stat st = {};
  if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kFileBytes) return;
  std::string block(size_t{1} << 20, '\0');
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  for (uint64_t done = 0; done < kFileBytes; done += block.size()) {
    fill(block);
    std::fwrite(block.data(), 1, block.size(), f);
  }
  std::fclose(f);
}

// Lines of lower-case words with varied lengths: ordinary text for grep.
void TextBlock(std::string& block) {
  static std::mt19937 rng(42);
  static const char* const kWords[] = {"the",  "of",   "and",    "editor", "search",  "window",
                                       "byte", "page", "file",   "offset", "pattern", "hex",
                                       "scan", "mask", "colour", "screen", "row",     "column"};
  size_t i = 0, line = 0;
  while (i < block.size()) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    for (const char* c = w; *c != '\0' && i < block.size(); ++c) block[i++] = *c;
    if (i < block.size()) block[i++] = (++line % 12 == 0) ? '\n' : ' ';
  }
  block.back() = '\n';
}

void AllA(std::string& block) {
  std::fill(block.begin(), block.end(), 'A');
}

void LinesOfA(std::string& block) {
  for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 1024 == 1023) ? '\n' : 'A';
}

struct ScanSettings {
  std::string pattern;
  uint8_t mask = 0xFF;
  bool negative = false;
};

// The real scan path: an editor with the file open, the search settings as a
// request leaves them, and the window scan from offset 0.
double ScanSeconds(const std::string& path, const ScanSettings& settings, bool& found) {
  QuietConsole console;
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  he::StartUp(ed, path);
  ed.search.SearchMask = settings.mask;
  ed.search.NegativeSearch = settings.negative ? 1 : 0;
  ed.search.PatternLength = static_cast<int64_t>(settings.pattern.size());
  std::copy(settings.pattern.begin(), settings.pattern.end(), ed.search.SearchPattern.begin());
  ed.view.PagePosition = 0;
  he::search::ScanOutcome out;
  const double s = Seconds([&] { out = he::search::ScanWindows(ed); });
  found = out.Found;
  return s;
}

double GrepSeconds(const std::string& args, const std::string& path) {
  const std::string command = "LC_ALL=C grep -c " + args + " '" + path + "' > /dev/null";
  return Seconds([&] {
    if (std::system(command.c_str()) == -1) std::perror("grep");
  });
}

struct Row {
  const char* name = "";
  std::string scan_file;
  ScanSettings settings;
  std::string grep_file;
  std::string grep_args;
  double target = 1.0;
};

void Measure(const Row& row) {
  double best_scan = 1e9, best_grep = 1e9;
  bool found = false;
  for (int i = 0; i < kRuns; ++i) {
    best_grep = std::min(best_grep, GrepSeconds(row.grep_args, row.grep_file));
    best_scan = std::min(best_scan, ScanSeconds(row.scan_file, row.settings, found));
  }
  const double gib = static_cast<double>(kFileBytes) / (1 << 30);
  std::printf(
      "%-9s scan %7.1f ms (%5.2f GiB/s)  grep %s: %7.1f ms  ratio %.2f (target <= %.1f)%s\n",
      row.name, best_scan * 1e3, gib / best_scan, row.grep_args.c_str(), best_grep * 1e3,
      best_scan / best_grep, row.target, found ? "  [unexpected hit]" : "");
}

// The matcher alone on a buffer in memory, by kernel: the filter's own speed.
void MeasureKernels() {
  std::string data(size_t{64} << 20, '\0');
  TextBlock(data);
  data.append(16, '\0');
  const char* const names[] = {"best", "sse2", "scalar"};
  const he::MatchKernel kernels[] = {he::MatchKernel::kBest, he::MatchKernel::kSse2,
                                     he::MatchKernel::kScalar};
  for (int k = 0; k < 3; ++k) {
    for (uint8_t mask : {uint8_t{0xFF}, uint8_t{0xDF}}) {
      const he::WindowMatcher matcher({kAbsentPattern, mask, '*', false}, kernels[k]);
      double best = 1e9;
      for (int i = 0; i < 3; ++i)
        best = std::min(best, Seconds([&] {
                          volatile size_t r = matcher.FindFirst(
                              reinterpret_cast<const uint8_t*>(data.data()), data.size() - 16);
                          (void)r;
                        }));
      std::printf("matcher %-6s mask %02X: %6.2f GiB/s in memory\n", names[k], mask,
                  static_cast<double>(data.size() - 16) / best / (1 << 30));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep")
      keep = true;
    else
      dir = argv[i];
  }
  const std::string text = dir + "/he-search-bench-text.bin";
  const std::string all_a = dir + "/he-search-bench-a.bin";
  const std::string lines_a = dir + "/he-search-bench-a-lines.bin";
  MakeFile(text, TextBlock);
  MakeFile(all_a, AllA);
  MakeFile(lines_a, LinesOfA);
  // Into the page cache.
  for (const auto& f : {text, all_a, lines_a}) GrepSeconds("-F nevermatches", f);

  // Filled field by field: GCC 12 warns wrongly on braced rows with strings.
  auto make_row = [](const char* name, const std::string& scan_file, const ScanSettings& settings,
                     const std::string& grep_file, const std::string& grep_args, double target) {
    Row r;
    r.name = name;
    r.scan_file = scan_file;
    r.settings = settings;
    r.grep_file = grep_file;
    r.grep_args = grep_args;
    r.target = target;
    return r;
  };
  ScanSettings exact;
  exact.pattern = kAbsentPattern;
  ScanSettings folding = exact;
  folding.mask = 0xDF;
  ScanSettings negative;
  negative.pattern = "A";
  negative.negative = true;
  const std::vector<Row> rows = {
      make_row("exact", text, exact, text, std::string("-F -e ") + kAbsentPattern, 1.0),
      make_row("folding", text, folding, text, std::string("-F -i -e ") + kAbsentPattern, 2.0),
      make_row("negative", all_a, negative, lines_a, "-F -e B", 2.0),
  };
  for (const Row& each : rows) Measure(each);
  MeasureKernels();
  if (!keep)
    for (const auto& f : {text, all_a, lines_a}) unlink(f.c_str());
  return 0;
}
