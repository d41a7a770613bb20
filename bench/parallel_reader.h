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

// Seconds to read and match the whole file with `threads` threads; negative
// when the file cannot be read.
inline double ParallelReadAndMatch(const std::string& file, const std::string& pattern,
                                   unsigned threads) {
  constexpr size_t kRead = size_t{1} << 20;
  constexpr size_t kPage = 4096;
  const int fd = open(file.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  const off_t length = lseek(fd, 0, SEEK_END);
  const he::WindowMatcher matcher(he::SearchRule{pattern, 0xFF, '*', false});
  const size_t tail = pattern.size() - 1;
  std::atomic<bool> failed{false};
  std::atomic<uint64_t> hits{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const uint64_t part = (static_cast<uint64_t>(length) / threads + kPage - 1) / kPage * kPage;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto* area = static_cast<uint8_t*>(std::aligned_alloc(kPage, kRead + 2 * kPage));
      const uint64_t end = std::min<uint64_t>(length, (t + 1) * part);
      for (uint64_t at = t * part; at < end; at += kRead) {
        uint8_t* data = area + at % kPage;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kRead + tail, length - at));
        const ssize_t got = pread(fd, data, want, static_cast<off_t>(at));
        if (got < 0) {
          failed = true;
          break;
        }
        const size_t starts = static_cast<size_t>(std::min<uint64_t>(kRead, end - at));
        if (matcher.FindFirst(data, std::min(starts, static_cast<size_t>(got))) != he::kNoStart)
          ++hits;
      }
      std::free(area);
    });
  }
  for (auto& w : workers) w.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return failed ? -1 : seconds;
}

}  // namespace bench
