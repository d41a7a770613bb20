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

#include "files/aligned_reader.h"
#include "files/file_services.h"
#include "search/read_ahead.h"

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

  // Whether length() zero bytes in a row qualify: then a hole of the file can
  // hold a hit and has to be scanned like any other bytes.
  bool MatchesZeros() const;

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
// read in large chunks; consecutive calls reuse the bytes already read, so a
// caller may ask for few starts at a time. Where the pattern cannot match
// zeros, the holes of a sparse file are passed over without reading them.
// Every other chunk is read and matched ahead on a thread of its own.
class FileScan {
 public:
  static constexpr size_t kDefaultChunk = size_t{1} << 20;
  static constexpr uint64_t kNoMoreStarts = UINT64_MAX;

  FileScan(FileTable& files, int number, const WindowMatcher& matcher,
           size_t chunk = kDefaultChunk);
  ~FileScan();
  FileScan(const FileScan&) = delete;
  FileScan& operator=(const FileScan&) = delete;

  // The first qualifying start in [from, to), trying them in order.
  std::optional<uint64_t> First(uint64_t from, uint64_t to);

  // The first start at or after from whose bytes are not all in one hole of
  // the file (kNoMoreStarts when only holes follow); from itself when holes
  // may hold a hit or the file system cannot tell where they are. The starts
  // passed over cannot qualify.
  uint64_t FirstPossibleStart(uint64_t from);

  // A read failed: the bytes it should have given were taken as zeros.
  bool read_failed() const { return read_failed_; }

  // Whether a thread works ahead (for tests).
  bool reads_ahead() const { return reads_.reads_ahead(); }

 private:
  void Load(uint64_t from, size_t bytes);
  void LocateDataFrom(uint64_t from);
  // The end of the starts FirstPossibleStart vouched for, up to to.
  uint64_t PossibleStartsEnd(uint64_t to) const;
  uint64_t ReadEnd() const;
  size_t HeldStarts(uint64_t from, size_t starts, size_t tail) const;
  size_t FindHeld(uint64_t from, size_t starts) const;

  FileTable& files_;
  int number_;
  const WindowMatcher& matcher_;
  size_t chunk_;
  uint64_t file_length_;
  ChunkReadAhead reads_;
  std::vector<uint8_t> kept_;      // the bytes kept from one read for the next
  const uint8_t* held_ = nullptr;  // file bytes [held_start_, held_start_ + held_bytes_)
  uint64_t held_start_ = 0;
  size_t held_bytes_ = 0;
  // The held starts from matched_from_ on were matched ahead: matched_hit_ is
  // the first qualifying one (ChunkReadAhead::kNoHit for none).
  bool matched_ = false;
  uint64_t matched_from_ = 0;
  uint64_t matched_hit_ = 0;
  bool read_failed_ = false;
  // Hole skipping: [hole_from_, data_start_) is known to be a hole and
  // [data_start_, data_end_) data, as the file system last told.
  bool skip_holes_ = false;
  uint64_t hole_from_ = 0;
  uint64_t data_start_ = 0;
  uint64_t data_end_ = 0;
};

}  // namespace he
