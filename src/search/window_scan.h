// The search's matcher: finds the first start position at which a pattern
// qualifies, under a byte mask, with one wildcard byte value, positive (every
// compared pair equal) or negative (every compared pair unequal). A pure
// function of its inputs, so the scan, the tests and the benchmark share it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/aligned_reader.h"
#include "files/file_services.h"
#include "search/chunk_workers.h"

namespace he {

inline constexpr size_t kNoStart = SIZE_MAX;

struct SearchRule {
  std::string pattern;  // at most 128 bytes
  uint8_t mask = 0xFF;
  uint8_t wildcard = '*';  // a pattern byte equal to it (before masking) matches anything
  bool negative = false;
};

// Which filter finds the candidates: the widest the processor has, or a
// narrower one (for tests and measurements of the fallbacks); or none, with
// every start left to the bit-parallel matcher.
enum class MatchKernel { kBest, kSse2, kScalar, kBitParallel };

class WindowMatcher {
 public:
  explicit WindowMatcher(const SearchRule& rule, MatchKernel kernel = MatchKernel::kBest);

  // The first s in [0, starts) at which the pattern qualifies over data, or
  // kNoStart. data must hold starts + length() - 1 bytes (nothing when starts
  // is 0). The time is linear in starts whatever the data and the pattern: a
  // filter on two selective pattern bytes finds the candidates; where it lets
  // too many through, it takes the bytes that are rare in this data instead,
  // and where even those fail, a bit-parallel matcher takes every start.
  size_t FindFirst(const uint8_t* data, size_t starts) const;

  size_t length() const { return length_; }

  // Whether length() zero bytes in a row qualify: then a hole of the file can
  // hold a hit and has to be scanned like any other bytes.
  bool MatchesZeros() const;

 private:
  struct Pair {
    uint32_t offset;
    uint8_t value;   // already masked
    uint8_t common;  // how common the file bytes it accepts are in ordinary files
  };
  struct Anchors {
    Pair first;   // the most selective compared byte
    Pair second;  // the next one; equal to first when only one is compared
  };
  // Where a filter pass ended: at a hit, at the end (kNoStart), or at a start
  // from which the candidates came too thick.
  struct Filtered {
    size_t hit = kNoStart;
    bool gave_up = false;
  };
  class Verifier;
  // Bit j of accepts_[b][w] (pattern byte 64w + j) accepts the file byte b.
  using Accepts = std::array<uint64_t, 2>;

  void BuildAccepts();
  bool QualifiesAt(const uint8_t* at) const;
  Anchors RankedAnchors(const std::array<uint32_t, 256>* counts) const;
  Anchors AnchorsForData(const uint8_t* data, size_t bytes) const;
  Filtered Filter(const uint8_t* data, size_t from, size_t starts, const Anchors& anchors) const;
  size_t FindScalar(const uint8_t* data, size_t from, size_t starts, const Anchors& anchors,
                    Verifier& verify) const;
  size_t FindBitParallel(const uint8_t* data, size_t from, size_t starts) const;

  size_t length_;
  MatchKernel kernel_;
  uint8_t mask_;
  bool negative_;
  std::vector<Pair> compared_;  // the non-wildcard pattern bytes
  Anchors anchors_{};           // by how common bytes are in ordinary files
  std::vector<Accepts> accepts_;
};

// The qualifying starts of a file whose bytes past its end count as zeros,
// read in chunks by a few threads (ChunkWorkers); consecutive calls go on
// with the chunks already matched, so a caller may ask for few starts at a
// time. Where the pattern cannot match zeros, the holes of a sparse file are
// passed over without reading them. A file that shrinks during the scan is
// noticed at the read that meets its new end and before a hit is reported:
// a hit is reported only on the bytes the file has when it is found.
class FileScan {
 public:
  static constexpr size_t kDefaultChunk = size_t{1} << 20;
  static constexpr uint64_t kNoMoreStarts = UINT64_MAX;

  FileScan(FileTable& files, int number, const WindowMatcher& matcher, size_t chunk = kDefaultChunk,
           unsigned threads = ChunkWorkers::ThreadsForThisMachine());
  ~FileScan();
  FileScan(const FileScan&) = delete;
  FileScan& operator=(const FileScan&) = delete;

  // The first qualifying start in [from, to), trying them in order; starts
  // at or past the file's end are never tried.
  std::optional<uint64_t> First(uint64_t from, uint64_t to);

  // A new scan run over the same file with the same threads (F3 after a
  // hit): nothing matched before is trusted, and the file's length and holes
  // are asked again.
  void Rewind();

  // The same for a run that goes on from the last hit reported (F3): the
  // file's length is taken from the look before that hit and asked again
  // only once the run reaches it (LengthUpTo), since the file may have grown
  // meanwhile; a file cut short meanwhile is noticed by the reads, and by the
  // look before any hit. Without a hit reported since the last Rewind, as
  // Rewind.
  void Continue();

  // The file's length, for a run that goes up to `end`: after Continue, asked
  // again once `end` passes the length known.
  uint64_t LengthUpTo(uint64_t end);

  // The first start at or after from whose bytes are not all in one hole of
  // the file (kNoMoreStarts when only holes follow); from itself when holes
  // may hold a hit or the file system cannot tell where they are. The starts
  // passed over cannot qualify.
  uint64_t FirstPossibleStart(uint64_t from);

  // A read failed: the scan found nothing from there on.
  bool read_failed() const { return read_error_ != 0; }
  int read_error() const { return read_error_; }  // the errno of the failed read

  // The file as the scan looked at it just before it reported its last hit:
  // a page read after it may take it as its stamp.
  const std::optional<FileStamp>& last_look() const { return last_look_; }

  // The file's length as the scan last saw it: less than at the start when
  // the file shrank meanwhile.
  uint64_t file_length() const { return file_length_; }

  // How many threads the scan has started (for tests).
  size_t threads_started() const { return workers_.threads_started(); }

 private:
  void ReadLengthAndHoles();
  void LocateDataFrom(uint64_t from);
  uint64_t StreamEnd() const;
  bool InStream(uint64_t from, uint64_t end) const;
  const ChunkWorkers::Result& ResultOf(uint64_t k);
  void NoteResult(const ChunkWorkers::Result& result);
  std::optional<uint64_t> FindHere(uint64_t from, uint64_t end);
  bool StillQualifies(uint64_t start, bool just_read);

  FileTable& files_;
  int number_;
  const WindowMatcher& matcher_;
  uint64_t file_length_;
  ChunkWorkers workers_;
  bool streaming_ = false;
  bool have_result_ = false;
  uint64_t result_chunk_ = 0;  // the chunk of the stream result_ is of
  ChunkWorkers::Result result_;
  // result_ was read on the caller when it asked for it, not ahead by a
  // thread: the windows that follow it come straight after that read.
  bool result_fresh_ = false;
  std::vector<uint8_t> here_;  // bytes read again on the caller
  int read_error_ = 0;
  std::optional<FileStamp> last_look_;
  bool length_unsure_ = false;  // file_length_ is that of a look before a wait
  // Hole skipping: [hole_from_, data_start_) is known to be a hole and
  // [data_start_, data_end_) data, as the file system last told.
  bool skip_holes_ = false;
  uint64_t hole_from_ = 0;
  uint64_t data_start_ = 0;
  uint64_t data_end_ = 0;
};

}  // namespace he
