// The search's matcher: finds the first start position at which a pattern
// qualifies, under a byte mask, with one wildcard byte value, positive (every
// compared pair equal) or negative (every compared pair unequal). A pure
// function of its inputs, so the scan, the tests and the benchmark share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/file_services.h"

namespace he {

inline constexpr size_t kNoStart = SIZE_MAX;

struct SearchRule {
  std::string pattern;  // at most 128 bytes
  uint8_t mask = 0xFF;
  uint8_t wildcard = '*';  // a pattern byte equal to it (before masking) matches anything
  bool negative = false;
};

// Which filter finds the candidates: the widest the processor has, or a
// narrower one (for tests and measurements of the fallbacks).
enum class MatchKernel { kBest, kSse2, kScalar };

class WindowMatcher {
 public:
  explicit WindowMatcher(const SearchRule& rule, MatchKernel kernel = MatchKernel::kBest);

  // The first s in [0, starts) at which the pattern qualifies over data, or
  // kNoStart. data must hold starts + length() - 1 bytes (nothing when starts
  // is 0).
  size_t FindFirst(const uint8_t* data, size_t starts) const;

  size_t length() const { return length_; }

 private:
  struct Pair {
    uint32_t offset;
    uint8_t value;  // already masked
  };
  bool QualifiesAt(const uint8_t* at) const;
  size_t FindScalar(const uint8_t* data, size_t from, size_t starts) const;

  size_t length_;
  MatchKernel kernel_;
  uint8_t mask_;
  bool negative_;
  std::vector<Pair> compared_;  // the non-wildcard pattern bytes
  Pair first_anchor_{};         // the most selective compared bytes
  Pair second_anchor_{};        // equal to first_anchor_ when only one is compared
};

// The qualifying starts of a file whose bytes past its end count as zeros,
// read in large chunks; consecutive calls reuse the bytes already read.
class FileScan {
 public:
  static constexpr size_t kDefaultChunk = size_t{1} << 20;

  FileScan(FileTable& files, int number, const WindowMatcher& matcher,
           size_t chunk = kDefaultChunk);

  // The first qualifying start in [from, to), trying them in order.
  std::optional<uint64_t> First(uint64_t from, uint64_t to);

  // A read failed: the bytes it should have given were taken as zeros.
  bool read_failed() const { return read_failed_; }

 private:
  void Load(uint64_t from, size_t bytes);

  FileTable& files_;
  int number_;
  const WindowMatcher& matcher_;
  size_t chunk_;
  std::vector<uint8_t> buffer_;
  uint64_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t buffer_bytes_ = 0;    // how many bytes of buffer_ are valid
  bool read_failed_ = false;
};

}  // namespace he
