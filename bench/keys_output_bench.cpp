// Output cost of the real main loop on the terminal console: for a fixed key
// script on a 1 MiB file, the CPU time per key pass and the bytes sent to the
// terminal per key, with and without letting the terminal scroll the page rows.
// Each key is pressed on its own: the next one comes only when the editor
// waits for it, after all output for the last one was sent, as a user presses
// keys. The same keys typed ahead (all waiting at once, as key repeat does)
// show what the editor saves by drawing only the last of them.
// Side by side: the bytes of the same page as `od` prints it. A second table
// shows PgDn, Down and a digit typed in edit mode on an 80-column window, and
// on a 120-column one with the inspector beside the page, for a terminal with
// side margins and for one without.
//   keys_output_bench
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/command_keys.h"
#include "editor/editor.h"
#include "editor/main_loop.h"
#include "files/file_services.h"
#include "screen/keys.h"
#include "screen/text_screen.h"
#include "terminal/terminal_console.h"

namespace {

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Keys from a script through the real terminal console's output, which goes
// into a pipe that is emptied and counted after every update.
class CountingConsole : public he::Console {
 public:
  // Counts from the delivery of key number measure_from on. one_at_a_time:
  // a key only when the editor waits for one; otherwise every look for a key
  // finds one waiting.
  CountingConsole(he::TerminalConsole& terminal, int pipe_read, std::deque<std::string> keys,
                  size_t measure_from, bool one_at_a_time)
      : terminal_(terminal),
        pipe_read_(pipe_read),
        keys_(std::move(keys)),
        measure_from_(measure_from),
        one_at_a_time_(one_at_a_time) {}
  void Present(const he::ScreenView& view) override {
    terminal_.Present(view);
    char buf[65536];
    ssize_t n;
    while ((n = read(pipe_read_, buf, sizeof buf)) > 0) bytes += static_cast<size_t>(n);
  }
  bool Poll(std::vector<he::KeyEvent>& out, int timeout_ms) override {
    if (one_at_a_time_ && timeout_ms == 0) return true;  // nothing typed ahead
    if (delivered_ == measure_from_) {
      cpu_start = CpuSeconds();
      bytes_start = bytes;
    }
    if (keys_.empty()) {
      cpu_end = CpuSeconds();
      return false;  // end of the script: the input closes
    }
    ++delivered_;
    out.push_back({keys_.front(), false});
    keys_.pop_front();
    return true;
  }
  double Now() override { return terminal_.Now(); }
  void Sleep(double) override {}
  void Beep() override {}
  size_t bytes = 0;
  size_t bytes_start = 0;
  double cpu_start = 0;
  double cpu_end = 0;

 private:
  he::TerminalConsole& terminal_;
  int pipe_read_;
  std::deque<std::string> keys_;
  size_t measure_from_;
  bool one_at_a_time_;
  size_t delivered_ = 0;
};

struct Result {
  double cpu_per_key_us = 0;
  double bytes_per_key = 0;
};

constexpr int kKeysPerPass = 300;

// The window the output goes to: its width, and whether it has side margins.
struct Window {
  int cols = he::kScreenCols;
  bool side_margins = false;
};

// One run of the editor: start-up, warm-up (and `lead_in`, unmeasured), then
// `count` presses of `key`.
Result RunPass(const std::string& file, const std::string& key, int count, bool scroll,
               bool one_at_a_time, Window window = {}, const std::string& lead_in = "") {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  int pty_master = -1;
  if (tty < 0) {
    // No terminal: a pseudo-terminal stands in for the input side.
    pty_master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(pty_master);
    unlockpt(pty_master);
    tty = open(ptsname(pty_master), O_RDWR | O_NOCTTY);
  }
  int out[2];
  if (pipe2(out, O_NONBLOCK) != 0) std::exit(1);
  fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  he::TerminalOptions options;
  options.in_fd = tty;
  options.out_fd = out[1];
  options.true_colour = false;
  options.utf8 = true;
  options.reply_wait_seconds = 0;
  options.resize_wait_seconds = 0;
  if (scroll) options.scroll_bands = {{he::kPageFirstRow, he::kPageLastRow}};
  options.width_when_unknown = window.cols;  // the output is a pipe, which tells no size
  options.side_margins = window.side_margins;
  he::TerminalConsole terminal(options);
  const he::TerminalOutcome started = terminal.Start();
  const he::TerminalError& error = started.error();
  if (!started) {
    std::fprintf(stderr, "keys_output_bench: no terminal (step %d): %s\n",
                 static_cast<int>(error.step), std::strerror(error.error));
    std::exit(1);
  }
  // Warm-up keys bring the page into the middle of the file first.
  constexpr size_t kWarmUpKeys = 400;
  std::deque<std::string> script(kWarmUpKeys, he::keys::PgDn);
  if (!lead_in.empty()) script.push_back(lead_in);
  for (int i = 0; i < count; ++i) script.push_back(key);
  CountingConsole console(terminal, out[0], script, kWarmUpKeys + (lead_in.empty() ? 0 : 1),
                          one_at_a_time);
  he::TextScreen screen(console);
  he::FileTable files;
  he::Editor ed(screen, files);
  he::RunEditor(ed, file, he::CommandKeys());
  terminal.Stop();
  close(out[0]);
  close(out[1]);
  close(tty);
  if (pty_master >= 0) close(pty_master);
  return {(console.cpu_end - console.cpu_start) * 1e6 / count,
          static_cast<double>(console.bytes - console.bytes_start) / count};
}

// The cost of one press, measured over kKeysPerPass presses after the warm-up.
Result PerKey(const std::string& file, const std::string& key, bool scroll, bool one_at_a_time) {
  return RunPass(file, key, kKeysPerPass, scroll, one_at_a_time);
}

size_t OdPageBytes(const std::string& file) {
  const std::string cmd = "od -A x -t x1z -v -N 512 -j 204800 '" + file + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  size_t n = 0;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, p)) > 0) n += got;
  pclose(p);
  return n;
}

// The inspector's cost: the same keys without it (80 columns) and with it
// (120 columns), with and without side margins, one key at a time.
void PanelTable(const std::string& file, size_t od_bytes) {
  struct PanelCase {
    const char* name;
    std::string key;
    std::string lead_in;
  };
  const PanelCase cases[] = {
      {"PgDn", he::keys::PgDn, ""},
      {"Down", he::keys::Down, ""},
      {"digit (edit)", "7", "e"},
  };
  const Window narrow{he::kScreenCols, false};
  const Window margins{120, true};
  const Window no_margins{120, false};
  std::printf("\ninspector beside the page: 80 columns without it, 120 with it\n");
  std::printf("%-13s %10s %10s %10s %10s %10s %10s %9s\n", "key", "80 us/k", "80 b/k", "120 us/k",
              "120 b/k", "120nm us/k", "120nm b/k", "vs od");
  for (const PanelCase& c : cases) {
    const Result plain = RunPass(file, c.key, kKeysPerPass, true, true, narrow, c.lead_in);
    const Result fenced = RunPass(file, c.key, kKeysPerPass, true, true, margins, c.lead_in);
    const Result full = RunPass(file, c.key, kKeysPerPass, true, true, no_margins, c.lead_in);
    std::printf("%-13s %10.1f %10.0f %10.1f %10.0f %10.1f %10.0f %8.2fx\n", c.name,
                plain.cpu_per_key_us, plain.bytes_per_key, fenced.cpu_per_key_us,
                fenced.bytes_per_key, full.cpu_per_key_us, full.bytes_per_key,
                od_bytes ? full.bytes_per_key / static_cast<double>(od_bytes) : 0.0);
  }
  std::printf("(120: side margins hold the scroll to the page; 120nm: a terminal without them)\n");
}

}  // namespace

int main() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("he-keys-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "data.bin").string();
  {
    std::mt19937 rng(42);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  struct KeyCase {
    const char* name;
    std::string key;
  };
  const KeyCase cases[] = {
      {"PgDn", he::keys::PgDn}, {"PgUp", he::keys::PgUp},   {"Down", he::keys::Down},
      {"Up", he::keys::Up},     {"Right", he::keys::Right}, {"q (toggle)", "q"},
  };
  const size_t od_bytes = OdPageBytes(file);
  std::printf("keys_output_bench: %d keys per pass, 1 MiB random file\n", kKeysPerPass);
  std::printf("%-12s %12s %12s %14s %10s %14s\n", "key", "CPU us/key", "bytes/key", "no-scroll b/k",
              "vs od page", "typed ahead b/k");
  for (const KeyCase& c : cases) {
    const Result scrolled = PerKey(file, c.key, true, true);
    const Result plain = PerKey(file, c.key, false, true);
    const Result ahead = PerKey(file, c.key, true, false);
    std::printf("%-12s %12.1f %12.0f %14.0f %9.2fx %14.0f\n", c.name, scrolled.cpu_per_key_us,
                scrolled.bytes_per_key, plain.bytes_per_key,
                od_bytes ? scrolled.bytes_per_key / static_cast<double>(od_bytes) : 0.0,
                ahead.bytes_per_key);
  }
  std::printf("od -t x1z of one 512-byte page: %zu bytes (plain text, no colours)\n", od_bytes);
  PanelTable(file, od_bytes);
  std::filesystem::remove_all(dir);
  return 0;
}
