// Helpers the benchmarks share: child processes timed with their CPU time and
// peak memory, scratch files, medians, the page cache.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double seconds = 0;      // wall time from fork to exit
  double cpu_seconds = 0;  // user + system
  long peak_kib = 0;       // peak resident memory
  bool ok = false;         // exited with 0
  std::string output;      // what it wrote on stdout
};

inline double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs argv (searched on PATH) with stdout captured and stderr passed on.
inline ChildRun RunCapturing(const std::vector<std::string>& argv) {
  ChildRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  run.peak_kib = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

inline bool HaveTool(const std::string& name) {
  return RunCapturing({"sh", "-c", "command -v " + name + " >/dev/null"}).ok;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline std::string TempDirectory() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

inline std::string SelfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Incompressible-looking bytes, so that no file system shortcut applies; an
// existing file of the right size is kept.
inline bool EnsureRandomFile(const std::string& path, uint64_t bytes) {
  std::error_code error;
  if (std::filesystem::file_size(path, error) == bytes) return true;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<unsigned char> block(size_t{1} << 20);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    for (auto& b : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      b = static_cast<unsigned char>(x);
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
    if (std::fwrite(block.data(), 1, n, f) != n) return std::fclose(f), false;
  }
  return std::fclose(f) == 0;
}

constexpr char kDropCaches[] = "/proc/sys/vm/drop_caches";

inline bool CanDropPageCache() {
  return access(kDropCaches, W_OK) == 0;
}

// Writes dirty pages out, then drops the clean ones.
inline bool DropPageCache() {
  sync();
  const int fd = open(kDropCaches, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = write(fd, "3\n", 2) == 2;
  close(fd);
  return ok;
}

}  // namespace bench
