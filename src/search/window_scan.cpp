#include "search/window_scan.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define HE_SEARCH_X86 1
#endif

namespace he {

namespace {

// How often a byte value turns up in ordinary files, higher is more common:
// zeros and blanks, then lower-case text, line ends, digits, upper case. The
// scan filters on the least common pattern bytes (the most common ones for a
// negative search), so it stops to verify as rarely as possible.
constexpr std::string_view kLettersByFrequency = "etaoinsrhldcumfpgwybvkxjqz";

constexpr std::array<uint8_t, 256> MakeCommonness() {
  std::array<uint8_t, 256> rank{};
  for (int b = 0; b < 256; ++b) rank[b] = b < 0x80 ? 120 : 90;  // other ASCII / high bytes
  for (int b = 1; b < 0x20; ++b) rank[b] = 130;                 // binary small values
  for (int b = '0'; b <= '9'; ++b) rank[b] = 180;
  for (size_t i = 0; i < kLettersByFrequency.size(); ++i) {
    const auto lower = static_cast<uint8_t>(kLettersByFrequency[i]);
    rank[lower] = static_cast<uint8_t>(240 - 3 * i);
    rank[lower - 0x20] = static_cast<uint8_t>(165 - 2 * i);
  }
  for (char c : std::string_view(".,;:-_/=()\"'<>")) rank[static_cast<uint8_t>(c)] = 170;
  rank['\n'] = 215;
  rank['\r'] = 190;
  rank['\t'] = 185;
  rank[0xFF] = 200;
  rank[' '] = 250;
  rank[0x00] = 255;
  return rank;
}

constexpr std::array<uint8_t, 256> kCommonness = MakeCommonness();

// How common the file bytes are that equal value under the mask.
int Commonness(uint8_t value, uint8_t mask) {
  int most = 0;
  for (int b = 0; b < 256; ++b)
    if ((b & mask) == value) most = std::max<int>(most, kCommonness[b]);
  return most;
}

// Positive rule: every compared pair equal; negative: every pair unequal.
template <bool kNegative>
inline bool PairDecidesAgainst(uint8_t file_byte, uint8_t mask, uint8_t value) {
  return kNegative ? (file_byte & mask) == value : (file_byte & mask) != value;
}

#ifdef HE_SEARCH_X86

// Bit i set when start i of the 32 starts at data is a candidate by the two
// anchors.
template <bool kMasked, bool kNegative>
__attribute__((target("avx2"))) inline uint32_t CandidatesAvx2(const uint8_t* a, const uint8_t* b,
                                                               __m256i mask, __m256i va,
                                                               __m256i vb) {
  __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  if (kMasked) {
    x = _mm256_and_si256(x, mask);
    y = _mm256_and_si256(y, mask);
  }
  const __m256i ex = _mm256_cmpeq_epi8(x, va);
  const __m256i ey = _mm256_cmpeq_epi8(y, vb);
  if (kNegative) return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(ex, ey)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(ex, ey)));
}

template <bool kMasked, bool kNegative>
inline uint32_t CandidatesSse2(const uint8_t* a, const uint8_t* b, __m128i mask, __m128i va,
                               __m128i vb) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  if (kMasked) {
    x = _mm_and_si128(x, mask);
    y = _mm_and_si128(y, mask);
  }
  const __m128i ex = _mm_cmpeq_epi8(x, va);
  const __m128i ey = _mm_cmpeq_epi8(y, vb);
  if (kNegative) return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(ex, ey))) & 0xFFFF;
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ex, ey)));
}

// Walks the candidate bits in order; the first start that verifies is the answer.
template <class Verify>
inline bool FirstVerified(uint64_t bits, size_t base, Verify& verify, size_t& found) {
  while (bits != 0) {
    const size_t s = base + static_cast<size_t>(__builtin_ctzll(bits));
    if (verify(s)) {
      found = s;
      return true;
    }
    bits &= bits - 1;
  }
  return false;
}

// Scans starts [from, starts) in blocks of 64 and returns where the blocks
// stopped in next; the caller finishes the tail.
template <bool kMasked, bool kNegative, class Verify>
__attribute__((target("avx2"))) size_t ScanAvx2(const uint8_t* a, const uint8_t* b, size_t from,
                                                size_t starts, uint8_t mask, uint8_t va, uint8_t vb,
                                                Verify verify, size_t& next) {
  const __m256i m = _mm256_set1_epi8(static_cast<char>(mask));
  const __m256i pa = _mm256_set1_epi8(static_cast<char>(va));
  const __m256i pb = _mm256_set1_epi8(static_cast<char>(vb));
  size_t s = from;
  size_t found;
  for (; s + 64 <= starts; s += 64) {
    const uint64_t lo = CandidatesAvx2<kMasked, kNegative>(a + s, b + s, m, pa, pb);
    const uint64_t hi = CandidatesAvx2<kMasked, kNegative>(a + s + 32, b + s + 32, m, pa, pb);
    if ((lo | hi) == 0) continue;
    if (FirstVerified(lo | (hi << 32), s, verify, found)) return found;
  }
  next = s;
  return kNoStart;
}

template <bool kMasked, bool kNegative, class Verify>
size_t ScanSse2(const uint8_t* a, const uint8_t* b, size_t from, size_t starts, uint8_t mask,
                uint8_t va, uint8_t vb, Verify verify, size_t& next) {
  const __m128i m = _mm_set1_epi8(static_cast<char>(mask));
  const __m128i pa = _mm_set1_epi8(static_cast<char>(va));
  const __m128i pb = _mm_set1_epi8(static_cast<char>(vb));
  size_t s = from;
  size_t found;
  for (; s + 32 <= starts; s += 32) {
    const uint64_t lo = CandidatesSse2<kMasked, kNegative>(a + s, b + s, m, pa, pb);
    const uint64_t hi = CandidatesSse2<kMasked, kNegative>(a + s + 16, b + s + 16, m, pa, pb);
    if ((lo | hi) == 0) continue;
    if (FirstVerified(lo | (hi << 16), s, verify, found)) return found;
  }
  next = s;
  return kNoStart;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

template <bool kMasked, bool kNegative, class Verify>
size_t ScanVector(bool wide, const uint8_t* a, const uint8_t* b, size_t starts, uint8_t mask,
                  uint8_t va, uint8_t vb, Verify verify, size_t& next) {
  if (wide && HasAvx2())
    return ScanAvx2<kMasked, kNegative>(a, b, 0, starts, mask, va, vb, verify, next);
  return ScanSse2<kMasked, kNegative>(a, b, 0, starts, mask, va, vb, verify, next);
}

#endif  // HE_SEARCH_X86

}  // namespace

WindowMatcher::WindowMatcher(const SearchRule& rule, MatchKernel kernel)
    : length_(rule.pattern.size()), kernel_(kernel), mask_(rule.mask), negative_(rule.negative) {
  for (size_t j = 0; j < length_; ++j) {
    const auto byte = static_cast<uint8_t>(rule.pattern[j]);
    if (byte == rule.wildcard) continue;  // decided before masking
    compared_.push_back({static_cast<uint32_t>(j), static_cast<uint8_t>(byte & mask_)});
  }
  if (compared_.empty()) return;
  // Most selective first: rare bytes for a positive search, common ones for a
  // negative search (a pair that is equal rejects the start there).
  std::vector<Pair> ranked = compared_;
  const bool negative = negative_;
  const uint8_t mask = mask_;
  std::stable_sort(ranked.begin(), ranked.end(), [negative, mask](Pair x, Pair y) {
    const int cx = Commonness(x.value, mask), cy = Commonness(y.value, mask);
    return negative ? cx > cy : cx < cy;
  });
  first_anchor_ = ranked[0];
  second_anchor_ = ranked.size() > 1 ? ranked[1] : ranked[0];
}

bool WindowMatcher::QualifiesAt(const uint8_t* at) const {
  if (negative_) {
    for (const Pair& p : compared_)
      if (PairDecidesAgainst<true>(at[p.offset], mask_, p.value)) return false;
    return true;
  }
  for (const Pair& p : compared_)
    if (PairDecidesAgainst<false>(at[p.offset], mask_, p.value)) return false;
  return true;
}

size_t WindowMatcher::FindScalar(const uint8_t* data, size_t from, size_t starts) const {
  const Pair a = first_anchor_;
  for (size_t s = from; s < starts; ++s) {
    const bool against = negative_ ? PairDecidesAgainst<true>(data[s + a.offset], mask_, a.value)
                                   : PairDecidesAgainst<false>(data[s + a.offset], mask_, a.value);
    if (!against && QualifiesAt(data + s)) return s;
  }
  return kNoStart;
}

size_t WindowMatcher::FindFirst(const uint8_t* data, size_t starts) const {
  if (starts == 0) return kNoStart;
  if (compared_.empty()) return 0;  // nothing to compare: the first start qualifies
  size_t next = 0;
#ifdef HE_SEARCH_X86
  if (kernel_ == MatchKernel::kScalar) return FindScalar(data, 0, starts);
  const bool wide = kernel_ == MatchKernel::kBest;
  const uint8_t* a = data + first_anchor_.offset;
  const uint8_t* b = data + second_anchor_.offset;
  const uint8_t va = first_anchor_.value, vb = second_anchor_.value;
  auto verify = [this, data](size_t s) { return QualifiesAt(data + s); };
  const bool masked = mask_ != 0xFF;
  size_t hit;
  if (negative_)
    hit = masked ? ScanVector<true, true>(wide, a, b, starts, mask_, va, vb, verify, next)
                 : ScanVector<false, true>(wide, a, b, starts, mask_, va, vb, verify, next);
  else
    hit = masked ? ScanVector<true, false>(wide, a, b, starts, mask_, va, vb, verify, next)
                 : ScanVector<false, false>(wide, a, b, starts, mask_, va, vb, verify, next);
  if (hit != kNoStart) return hit;
#endif
  return FindScalar(data, next, starts);
}

bool WindowMatcher::MatchesZeros() const {
  // A zero byte stays zero under any mask, so each compared pair decides alike
  // at every position of a run of zeros.
  for (const Pair& p : compared_)
    if ((p.value == 0) == negative_) return false;
  return true;
}

FileScan::FileScan(FileTable& files, int number, const WindowMatcher& matcher, size_t chunk)
    : files_(files),
      number_(number),
      matcher_(matcher),
      chunk_(std::max<size_t>(chunk, 1)),
      file_length_(files.FileLength(number)),
      reads_(files, number, matcher, chunk_ + matcher.length(), matcher.length()),
      kept_(AlignedReadArea::kPage *
            ((matcher.length() + AlignedReadArea::kPage - 1) / AlignedReadArea::kPage)),
      skip_holes_(!matcher.MatchesZeros()) {
  AdviseSequentialReading(files_.Descriptor(number_));
}

FileScan::~FileScan() {
  AdviseNormalReading(files_.Descriptor(number_));
}

// Makes the file bytes [from, from + bytes) held, keeping the few of them
// already held in front of the new read. A read takes a whole chunk where the
// file has one, however few bytes are asked for: later calls for the bytes
// after them find them held.
void FileScan::Load(uint64_t from, size_t bytes) {
  const uint64_t held_end = held_start_ + held_bytes_;
  if (held_ != nullptr && from >= held_start_ && from + bytes <= held_end) return;
  size_t kept = 0;
  if (held_ != nullptr && from >= held_start_ && from < held_end)
    kept = static_cast<size_t>(held_end - from);
  if (kept > kept_.size()) kept = 0;  // read again rather than move much
  const uint64_t read_from = from + kept;
  const uint64_t useful_end = ReadEnd();
  const size_t whole_chunk =
      useful_end > read_from
          ? static_cast<size_t>(std::min<uint64_t>(chunk_, useful_end - read_from))
          : 0;
  const size_t read = std::max(bytes - kept, whole_chunk);
  // Out of the area before the next read: the thread may fill it again.
  if (kept > 0) std::memcpy(kept_.data(), held_ + (from - held_start_), kept);
  const ChunkReadAhead::Chunk chunk = reads_.Read(read_from, read, useful_end, chunk_);
  uint8_t* destination = chunk.data;
  if (kept > 0) std::memcpy(destination - kept, kept_.data(), kept);
  if (!chunk.ok) read_failed_ = true;
  matched_ = chunk.matched;
  matched_from_ = read_from;
  matched_hit_ = chunk.first_hit;
  held_ = destination - kept;
  held_start_ = from;
  held_bytes_ = kept + read;
}

// The end of the bytes a scan may look at next: the file's end, or the end of
// the data before the next hole that is passed over, and the pattern's reach
// past it.
uint64_t FileScan::ReadEnd() const {
  const uint64_t end = skip_holes_ ? std::min(data_end_, file_length_) : file_length_;
  const uint64_t reach = matcher_.length();
  return end > UINT64_MAX - reach ? UINT64_MAX : end + reach;
}

// The starts whose bytes are all held, from `from` on, up to `starts`: the
// scan uses them before it reads on.
size_t FileScan::HeldStarts(uint64_t from, size_t starts, size_t tail) const {
  if (held_ == nullptr || from < held_start_) return starts;
  const uint64_t held_starts_end = held_start_ + held_bytes_ - tail;
  if (from >= held_starts_end) return starts;
  return static_cast<size_t>(std::min<uint64_t>(starts, held_starts_end - from));
}

// The first qualifying start of the held ones in [from, from + starts): the
// starts kept from the previous read are matched here, and the others where
// the thread's first hit cannot tell.
size_t FileScan::FindHeld(uint64_t from, size_t starts) const {
  const uint8_t* at = held_ + (from - held_start_);
  if (!matched_) return matcher_.FindFirst(at, starts);
  const size_t kept = from < matched_from_
                          ? static_cast<size_t>(std::min<uint64_t>(starts, matched_from_ - from))
                          : 0;
  const size_t in_kept = matcher_.FindFirst(at, kept);
  if (in_kept != kNoStart || kept == starts) return in_kept;
  const uint64_t begin = from + kept;
  const uint64_t end = from + starts;
  if (matched_hit_ == ChunkReadAhead::kNoHit) return kNoStart;
  if (matched_hit_ >= begin) return matched_hit_ < end ? matched_hit_ - from : kNoStart;
  // Asked past the thread's first hit: the later starts are matched here.
  const size_t later = matcher_.FindFirst(at + kept, starts - kept);
  return later == kNoStart ? kNoStart : kept + later;
}

// Asks the file system where the first data at or after from lies. No data
// after from leaves the rest known as hole; a file system that cannot tell
// turns the skipping off.
void FileScan::LocateDataFrom(uint64_t from) {
  uint64_t data = 0, hole = 0;
  switch (files_.NextData(number_, from, data, hole)) {
    case DataFound::kCannotTell:
      skip_holes_ = false;
      return;
    case DataFound::kNoMoreData:
      data = hole = kNoMoreStarts;
      break;
    case DataFound::kData:
      break;
  }
  hole_from_ = from;
  data_start_ = data;
  data_end_ = hole;
}

uint64_t FileScan::FirstPossibleStart(uint64_t from) {
  if (skip_holes_ && (from < hole_from_ || from >= data_end_)) LocateDataFrom(from);
  if (!skip_holes_) return from;
  if (data_start_ == kNoMoreStarts) return kNoMoreStarts;
  // The starts just before the data reach into it.
  const uint64_t reach = matcher_.length() - 1;
  return std::max(from, data_start_ - std::min(reach, data_start_));
}

uint64_t FileScan::PossibleStartsEnd(uint64_t to) const {
  return skip_holes_ ? std::min(to, data_end_) : to;
}

std::optional<uint64_t> FileScan::First(uint64_t from, uint64_t to) {
  const size_t tail = matcher_.length() > 0 ? matcher_.length() - 1 : 0;
  while (from < to) {
    from = FirstPossibleStart(from);
    if (from >= to) break;
    const size_t starts = HeldStarts(
        from, static_cast<size_t>(std::min<uint64_t>(PossibleStartsEnd(to) - from, chunk_)), tail);
    Load(from, starts + tail);
    const size_t s = FindHeld(from, starts);
    if (s != kNoStart) return from + s;
    from += starts;
  }
  return std::nullopt;
}

}  // namespace he
