// What a key costs the editor itself, from the key to its next wait for a
// key, in a headless session (no terminal: the page's reading and drawing,
// the command, the inspector's fill), for the keys that move the page and
// for F3 with hits 4 KiB apart. Side by side: the machine's limit for the
// one thing such a key must do, read the 512 bytes of a page (one pread of
// the same file at the same offsets), and the ratio.
//   key_press_bench [presses, default 2000] [rounds, default 5]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "bench_support.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/file_services.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/text_screen.h"

namespace {

constexpr uint64_t kFileBytes = uint64_t{64} << 20;
constexpr uint64_t kHitEvery = 4096;
constexpr size_t kPageBytes = 512;
constexpr char kPattern[] = "zqxjkvbwpgfyhmtd";

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hands out the keys one per wait and notes, from key number `from` on, the
// time from handing one out to the next wait.
class TimedKeys : public he::Console {
 public:
  TimedKeys(std::deque<std::string> keys, size_t from) : keys_(std::move(keys)), from_(from) {}
  void Present(const he::ScreenView&) override {}
  bool Poll(std::vector<he::KeyEvent>& out, int timeout_ms) override {
    if (timeout_ms == 0) return true;  // a look for Escape: none
    const double now = Now();
    if (handed_at_ > 0) seconds_.push_back(now - handed_at_);
    handed_at_ = 0;
    if (keys_.empty()) return false;  // the input ends: the editor quits
    if (handed_++ >= from_) handed_at_ = Now();
    out.push_back({keys_.front(), false});
    keys_.pop_front();
    return true;
  }
  double Now() override { return ::Now(); }
  void Sleep(double) override {}
  void Beep() override {}
  const std::vector<double>& seconds() const { return seconds_; }

 private:
  std::deque<std::string> keys_;
  size_t from_;
  size_t handed_ = 0;
  double handed_at_ = 0;
  std::vector<double> seconds_;
};

// The median press of `key`, after `lead_in` keys that are not timed.
double MedianPress(const std::string& file, std::deque<std::string> lead_in, const std::string& key,
                   int presses, const std::string& previous = "") {
  const size_t from = lead_in.size();
  std::deque<std::string> keys = std::move(lead_in);
  for (int i = 0; i < presses; ++i) keys.push_back(key);
  keys.push_back(he::keys::Escape);
  TimedKeys console(std::move(keys), from);
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  ed.search.LastSearchText = previous;
  he::RunEditor(ed, file, he::CommandKeys());
  return bench::Median(console.seconds());
}

// The median time of one pread of a page at each of `count` offsets `step`
// apart from `from` on.
double MedianPageRead(const std::string& file, uint64_t from, int64_t step, int count) {
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<double> seconds;
  char page[kPageBytes];
  for (int i = 0; i < count; ++i) {
    const auto at = static_cast<off_t>(from + static_cast<uint64_t>(step * i));
    const double start = Now();
    if (pread(fd, page, sizeof page, at) < 0) break;
    seconds.push_back(Now() - start);
  }
  close(fd);
  return seconds.empty() ? -1 : bench::Median(seconds);
}

struct KeyCase {
  const char* name;
  std::string key;
  int64_t step;  // how far the page moves per press, for the limit's reads
};

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string file = bench::TempDirectory() + "/he-key-press.bin";
  if (!bench::EnsureRandomFile(file, kFileBytes)) return std::perror(file.c_str()), 1;
  const int fd = open(file.c_str(), O_WRONLY);
  if (fd < 0) return std::perror(file.c_str()), 1;
  for (uint64_t at = kHitEvery - 1; at + sizeof kPattern < kFileBytes; at += kHitEvery)
    if (pwrite(fd, kPattern, sizeof kPattern - 1, static_cast<off_t>(at)) < 0) break;
  close(fd);
  // Halfway into the file first, so that PgUp and Up have room.
  const std::string middle = std::to_string(kFileBytes / 2);
  std::deque<std::string> to_middle = {"q", "i"};  // decimal addresses, then the address
  for (const char c : middle) to_middle.emplace_back(1, c);
  to_middle.push_back(he::keys::Enter);
  const KeyCase cases[] = {
      {"PgDn", he::keys::PgDn, 512}, {"PgUp", he::keys::PgUp, -512}, {"Down", he::keys::Down, 16},
      {"Up", he::keys::Up, -16},     {"Right", he::keys::Right, 1},
  };
  std::printf("key_press_bench: %d presses a run, %d runs, 64 MiB random file, warm\n", presses,
              rounds);
  std::printf("%-22s %10s %14s %8s\n", "key", "he us", "page read us", "he/read");
  for (const KeyCase& c : cases) {
    std::vector<double> he, limit;
    for (int r = 0; r < rounds; ++r) {
      he.push_back(MedianPress(file, to_middle, c.key, presses));
      limit.push_back(MedianPageRead(file, kFileBytes / 2, c.step, presses));
    }
    const double h = bench::Median(he), l = bench::Median(limit);
    std::printf("%-22s %10.2f %14.2f %8.2f\n", c.name, h * 1e6, l * 1e6, h / l);
  }
  // F3: the search for the pattern first (typed as the previous one: an
  // empty entry takes it), then the presses, each a scan of 4 KiB, a page
  // read and a page drawn.
  std::vector<double> he, limit;
  const int f3_presses = std::min<int>(presses, static_cast<int>(kFileBytes / kHitEvery) - 2);
  for (int r = 0; r < rounds; ++r) {
    he.push_back(MedianPress(file, {"H", he::keys::Enter}, he::keys::F3, f3_presses, kPattern));
    limit.push_back(MedianPageRead(file, kHitEvery, kHitEvery, f3_presses));
  }
  const double h = bench::Median(he), l = bench::Median(limit);
  std::printf("%-22s %10.2f %14.2f %8.2f\n", "F3, hits 4 KiB apart", h * 1e6, l * 1e6, h / l);
  unlink(file.c_str());
  return 0;
}
