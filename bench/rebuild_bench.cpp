// Deleting one byte at offset 0 of a large file (the editor's delete, timed
// until it returns with the new file durable, in a fresh child process)
// against the standard tools on the same file in the same directory, run side
// by side in every round:
//   dd bs=1M conv=fdatasync: a copy that is on storage when dd ends, the
//   like-for-like bound; cp: a copy that is not; and cp + sync + mv, the safe
//   replacement by hand. Prints medians, the ratios and the peak memory of each
//   child. Usage: rebuild_bench [directory] [size in MiB] [rounds]
// (default: a fresh temporary directory, 1024 MiB, 3 rounds).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/rebuild.h"
#include "screen/console.h"
#include "screen/text_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = size_t{1} << 20;
constexpr const char* kSource = "bench-rebuild.bin";
constexpr const char* kCopy = "bench-cp.bin";
constexpr size_t kSpaceFactor = 3;  // the file, its copy and a margin

// The rebuild needs an editor; nothing is shown and no key is read.
class SilentConsole : public he::Console {
 public:
  void Present(const he::ScreenView&) override {}
  bool Poll(std::vector<he::KeyEvent>&, int) override { return false; }
  double Now() override { return 0; }
  void Sleep(double) override {}
  void Beep() override {}
};

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Incompressible-looking bytes, so that no file system shortcut applies.
bool WriteSource(const std::string& path, size_t mib) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned char> block(kBlock);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t m = 0; m < mib; ++m) {
    for (auto& b : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<unsigned char>(x);
    }
    if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) return std::fclose(f), false;
  }
  return std::fclose(f) == 0;
}

template <typename Body>
Run Timed(Body body) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  struct rusage usage = {};
  wait4(child, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The standard tools side by side: a plain copy; the copy flushed to storage;
// and the whole safe replacement done by hand (copy, flush, rename over the
// original, which also frees the old blocks as the rebuild must).
enum class Baseline { kCp, kCpSync, kCpSyncMv, kDdFdatasync };

int RunBaseline(Baseline baseline) {
  const std::string cp = std::string("cp ") + kSource + " " + kCopy;
  const std::string sync = " && sync " + std::string(kCopy);
  const std::string mv = std::string(" && mv ") + kCopy + " " + kSource;
  const std::string dd =
      std::string("dd if=") + kSource + " of=" + kCopy + " bs=1M conv=fdatasync status=none";
  const std::string command = baseline == Baseline::kCp            ? cp
                              : baseline == Baseline::kCpSync      ? cp + sync
                              : baseline == Baseline::kDdFdatasync ? dd
                                                                   : cp + sync + mv;
  execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
  return 127;
}

// The child reports how long the user waited: from the delete until the
// rebuild returned with the new file durable under the name. Its exit also
// waits for the background close of the old file, which the user never sees.
int g_report_fd = -1;

int DeleteFirstByte() {
  SilentConsole console;
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  ed.FileName = kSource;
  if (!files.OpenBinary(ed.FileName, he::kEditedFile)) return 2;
  const auto start = Clock::now();
  const std::string message =
      he::RebuildMessage(he::RebuildFile(ed, he::RebuildPlan{0, true, 1, 0}));
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  if (write(g_report_fd, &waited, sizeof waited) != sizeof waited) return 3;
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return message.empty() ? 0 : 1;
}

// A fresh directory under the temporary directory, when none is given.
std::string ScratchDirectory() {
  std::string path = (fs::temp_directory_path() / "he-rebuild-bench-XXXXXX").string();
  return mkdtemp(path.data()) ? path : ".";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool given = argc > 1 && argv[1][0] != '\0';
  const std::string dir = given ? std::string(argv[1]) : ScratchDirectory();
  fs::current_path(dir);
  if (fs::space(dir).available < kSpaceFactor * (mib << 20))
    return std::fprintf(stderr, "need %zu MiB free in %s\n", kSpaceFactor * mib, dir.c_str()), 1;
  std::printf("file: %zu MiB in %s, %d rounds\n", mib, fs::current_path().c_str(), rounds);
  if (!WriteSource(kSource, mib)) return std::perror("writing the source"), 1;
  sync();

  std::vector<double> cp_times, cp_sync_times, cp_sync_mv_times, dd_times, rebuild_times;
  long cp_peak = 0, rebuild_peak = 0;
  for (int round = 0; round < rounds; ++round) {
    const Run dd = Timed([] { return RunBaseline(Baseline::kDdFdatasync); });
    fs::remove(kCopy);
    const Run cp = Timed([] { return RunBaseline(Baseline::kCp); });
    fs::remove(kCopy);
    const Run cp_sync = Timed([] { return RunBaseline(Baseline::kCpSync); });
    fs::remove(kCopy);
    const Run cp_sync_mv = Timed([] { return RunBaseline(Baseline::kCpSyncMv); });
    int report[2];
    if (pipe(report) != 0) return std::perror("pipe"), 1;
    g_report_fd = report[1];
    const Run rebuild = Timed(DeleteFirstByte);
    close(report[1]);
    double waited = 0;
    const bool reported = read(report[0], &waited, sizeof waited) == sizeof waited;
    close(report[0]);
    if (!dd.ok || !cp.ok || !cp_sync.ok || !cp_sync_mv.ok || !rebuild.ok || !reported)
      return std::fprintf(stderr, "a run failed\n"), 1;
    std::printf(
        "round %d: dd fdatasync %.3f s, cp %.3f s, cp+sync %.3f s, cp+sync+mv %.3f s, delete "
        "%.3f s (child until its exit %.3f s)\n",
        round + 1, dd.seconds, cp.seconds, cp_sync.seconds, cp_sync_mv.seconds, waited,
        rebuild.seconds);
    dd_times.push_back(dd.seconds);
    cp_times.push_back(cp.seconds);
    cp_sync_times.push_back(cp_sync.seconds);
    cp_sync_mv_times.push_back(cp_sync_mv.seconds);
    rebuild_times.push_back(waited);
    cp_peak = std::max(cp_peak, cp.peak_kib);
    rebuild_peak = std::max(rebuild_peak, rebuild.peak_kib);
  }
  fs::remove(kSource);
  if (!given) fs::remove(dir);
  const double rebuild = Median(rebuild_times);
  std::printf(
      "median: delete %.3f s, dd fdatasync %.3f s, cp %.3f s, cp+sync %.3f s, cp+sync+mv %.3f "
      "s\n",
      rebuild, Median(dd_times), Median(cp_times), Median(cp_sync_times), Median(cp_sync_mv_times));
  // The delete flushes its copy to storage and frees the old blocks; dd with
  // conv=fdatasync flushes, plain cp does neither.
  std::printf("ratio delete/dd-fdatasync: %.2f   delete/cp: %.2f   delete/(cp+sync+mv): %.2f\n",
              rebuild / Median(dd_times), rebuild / Median(cp_times),
              rebuild / Median(cp_sync_mv_times));
  std::printf("peak memory: delete child %ld KiB, cp %ld KiB\n", rebuild_peak, cp_peak);
  return 0;
}
