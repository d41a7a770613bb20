// The machine's limit for a first search, to measure the editor against: N
// threads, each reading its own contiguous part of the file in 1 MiB reads
// into a page-aligned buffer (each read at the same offset within a page as
// its file offset) and matching the pattern in what it read with the same
// matcher the editor uses. No windows, no keyboard, no order of hits: only
// the reads and the matching, as fast as the threads go.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "search/window_scan.h"

namespace bench {

constexpr size_t kReadBytes = size_t{1} << 20;
constexpr size_t kAreaPage = 4096;

// A page-aligned area for ReadAndMatchPart, with room for a pattern's tail.
struct ReadArea {
  ReadArea()
      : bytes(static_cast<uint8_t*>(std::aligned_alloc(kAreaPage, kReadBytes + 2 * kAreaPage))) {}
  ~ReadArea() { std::free(bytes); }
  ReadArea(const ReadArea&) = delete;
  ReadArea& operator=(const ReadArea&) = delete;
  uint8_t* bytes;
};

// One thread's part: [at, end) in 1 MiB reads into the area, each read at
// the same offset within a page as its file offset; false when a read fails.
inline bool ReadAndMatchPart(int fd, const he::WindowMatcher& matcher, uint64_t at, uint64_t end,
                             uint64_t length, std::atomic<uint64_t>& hits, uint8_t* area) {
  constexpr size_t kRead = kReadBytes;
  constexpr size_t kPage = kAreaPage;
  const size_t tail = matcher.length() > 0 ? matcher.length() - 1 : 0;
  bool ok = true;
  for (; at < end; at += kRead) {
    uint8_t* data = area + at % kPage;
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({kRead + tail, end + tail - at, length - at}));
    const ssize_t got = pread(fd, data, want, static_cast<off_t>(at));
    if (got < 0) {
      ok = false;
      break;
    }
    const size_t starts = static_cast<size_t>(std::min<uint64_t>(kRead, end - at));
    if (matcher.FindFirst(data, std::min(starts, static_cast<size_t>(got))) != he::kNoStart) ++hits;
  }
  return ok;
}

// Seconds to read and match `bytes` bytes from `from` (the whole file by
// default) with `threads` threads, one on the caller itself; negative when
// the file cannot be read.
inline double ParallelReadAndMatch(const std::string& file, const std::string& pattern,
                                   unsigned threads, uint64_t from = 0,
                                   uint64_t bytes = UINT64_MAX) {
  constexpr size_t kPage = 4096;
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const auto length = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
  const uint64_t end = std::min(length, bytes > length - from ? length : from + bytes);
  const he::WindowMatcher matcher(he::SearchRule{pattern, 0xFF, '*', false});
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> hits{0};
  threads = std::max(1u, threads);
  const uint64_t part = ((end - from) / threads + kPage - 1) / kPage * kPage;
  auto run = [&](unsigned t) {
    const uint64_t at = from + t * part;
    const ReadArea area;
    if (!ReadAndMatchPart(fd, matcher, at, std::min(end, at + part), length, hits, area.bytes))
      failed = true;
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back(run, t);
  run(0);
  for (auto& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return failed ? -1 : seconds;
}

}  // namespace bench
