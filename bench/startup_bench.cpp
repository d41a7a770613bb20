// Start-up time and peak memory of the real binary in a pseudo-terminal, on an
// 8 GiB sparse file against a 1 KiB file: neither may grow with the file.
// Then the 1 KiB file on a pseudo-terminal that never answers the start-up
// questions (a serial line, a pty driven by a script): the first frame must
// not wait for an answer (within 20 ms of the answered start).
//   startup_bench [path/to/he]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The most a first frame may wait for a terminal that never answers.
constexpr double kMostWaitSeconds = 0.02;

struct Run {
  double seconds_to_frame = 0;
  long peak_kib = 0;
  bool ok = false;
};

std::string DefaultBinary(const char* self) {
  std::string dir(self);
  dir = dir.substr(0, dir.find_last_of('/') + 1);
  return dir + "../he";
}

// Answers the terminal queries a real terminal would, so start-up never waits
// on a timeout that a pty cannot answer.
void AnswerQueries(int master, const std::string& seen) {
  if (seen.find("\x1b[c") != std::string::npos || seen.find("\x1b[0c") != std::string::npos) {
    const char reply[] = "\x1b[?62;22c";
    (void)!write(master, reply, sizeof reply - 1);
  }
}

Run StartOnce(const std::string& binary, const std::string& file, bool answer = true) {
  Run run;
  struct winsize ws = {};
  ws.ws_row = 43;
  ws.ws_col = 80;
  int master = -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(binary.c_str(), binary.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool answered = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[65536];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (answer && !answered && seen.find("\x1b[c") != std::string::npos) {
      AnswerQueries(master, seen);
      answered = true;
    }
    if (seen.find("hex.") != std::string::npos) {
      run.seconds_to_frame =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      run.ok = true;
      break;
    }
  }
  (void)!write(master, "\x1b", 1);
  // Drain until the child is gone.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    char buf[4096];
    if (read(master, buf, sizeof buf) <= 0) break;
  }
  int status = 0;
  struct rusage ru = {};
  wait4(pid, &status, 0, &ru);
  close(master);
  run.peak_kib = ru.ru_maxrss;
  run.ok = run.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

Run Best(const std::string& binary, const std::string& file, int rounds, bool answer = true) {
  Run best;
  for (int i = 0; i < rounds; ++i) {
    Run r = StartOnce(binary, file, answer);
    if (!r.ok) return r;
    if (!best.ok || r.seconds_to_frame < best.seconds_to_frame)
      best.seconds_to_frame = r.seconds_to_frame;
    best.peak_kib = std::max(best.peak_kib, r.peak_kib);
    best.ok = true;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = argc > 1 ? argv[1] : DefaultBinary(argv[0]);
  char dir[] = "/tmp/he-startup-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string small = std::string(dir) + "/small.bin";
  const std::string large = std::string(dir) + "/sparse8g.bin";
  {
    std::vector<char> kib(1024, 'k');
    FILE* f = std::fopen(small.c_str(), "wb");
    std::fwrite(kib.data(), 1, kib.size(), f);
    std::fclose(f);
    const int fd = open(large.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, 8ll << 30) != 0) return 1;
    close(fd);
  }
  const int rounds = 10;
  const Run a = Best(binary, small, rounds);
  const Run b = Best(binary, large, rounds);
  const Run silent = Best(binary, small, rounds, false);
  unlink(small.c_str());
  unlink(large.c_str());
  rmdir(dir);
  if (!a.ok || !b.ok || !silent.ok) {
    std::fprintf(stderr, "startup_bench: the editor did not start and quit cleanly (%s)\n",
                 binary.c_str());
    return 1;
  }
  std::printf(
      "start-up to first frame (best of %d): 1 KiB %.2f ms, 8 GiB sparse %.2f ms, ratio %.2f\n",
      rounds, a.seconds_to_frame * 1e3, b.seconds_to_frame * 1e3,
      b.seconds_to_frame / a.seconds_to_frame);
  std::printf("peak memory: 1 KiB %ld KiB, 8 GiB sparse %ld KiB (limit 8192 KiB)\n", a.peak_kib,
              b.peak_kib);
  const double waited = silent.seconds_to_frame - a.seconds_to_frame;
  std::printf(
      "terminal that never answers: first frame %.2f ms, %.2f ms after the answered start "
      "(limit 20 ms)\n",
      silent.seconds_to_frame * 1e3, waited * 1e3);
  return b.peak_kib < 8192 && waited < kMostWaitSeconds ? 0 : 1;
}
