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

// Calls f with each file byte that equals value (already masked) under the
// mask: value with any of the bits the mask clears, two bytes under 0xDF.
template <class F>
void ForEachEqual(uint8_t value, uint8_t mask, F f) {
  const auto cleared = static_cast<uint8_t>(~mask);
  uint8_t bits = 0;
  do {
    f(static_cast<uint8_t>(value | bits));
    bits = static_cast<uint8_t>((bits - cleared) & cleared);  // the next subset of cleared
  } while (bits != 0);
}

// How common the file bytes are that equal value under the mask.
int Commonness(uint8_t value, uint8_t mask) {
  int most = 0;
  ForEachEqual(value, mask, [&most](uint8_t b) { most = std::max<int>(most, kCommonness[b]); });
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

// Walks the candidate bits in order; the first start that verifies is the
// answer (or where the verifier gave up).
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
                                                Verify& verify, size_t& next) {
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
                uint8_t va, uint8_t vb, Verify& verify, size_t& next) {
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
size_t ScanVector(bool wide, const uint8_t* a, const uint8_t* b, size_t from, size_t starts,
                  uint8_t mask, uint8_t va, uint8_t vb, Verify& verify, size_t& next) {
  if (wide && HasAvx2())
    return ScanAvx2<kMasked, kNegative>(a, b, from, starts, mask, va, vb, verify, next);
  return ScanSse2<kMasked, kNegative>(a, b, from, starts, mask, va, vb, verify, next);
}

#endif  // HE_SEARCH_X86

// Shift-and over one or two 64-bit words: bit j of the state says the
// pattern's first j + 1 bytes accept the last j + 1 file bytes, so each byte
// costs the same whatever came before it. States begin empty at from: the
// starts before it are known not to qualify.
template <int kWords>
size_t ShiftAnd(const std::array<uint64_t, 2>* accepts, const uint8_t* data, size_t from,
                size_t starts, size_t length) {
  const size_t last = length - 1;
  const uint64_t top = uint64_t{1} << (last % 64);
  uint64_t lo = 0, hi = 0;
  const size_t end = starts + last;
  for (size_t i = from; i < end; ++i) {
    const std::array<uint64_t, 2>& accept = accepts[data[i]];
    if constexpr (kWords == 2) hi = ((hi << 1) | (lo >> 63)) & accept[1];
    lo = ((lo << 1) | 1) & accept[0];
    if (((kWords == 2 ? hi : lo) & top) != 0) return i - last;
  }
  return kNoStart;
}

// The longest pattern the bit-parallel matcher's two words hold: the
// editor's own limit. Longer ones (only tests make them) are verified.
constexpr size_t kBitParallelMost = 128;

// Candidates may cost this many pattern bytes verified per start scanned,
// plus the slack, before the filter is given up: the bit-parallel matcher
// costs about as much per start.
constexpr size_t kVerifiedPerStart = 2;
constexpr size_t kVerifySlack = 4096;
// How many bytes choose the anchors when the usual ones fail.
constexpr size_t kSampleBytes = 4096;

}  // namespace

// Verifies candidates until they have cost more than scanning every start
// bit-parallel would; then it answers true once more, at the start from
// which the caller goes on another way.
class WindowMatcher::Verifier {
 public:
  Verifier(const WindowMatcher& matcher, const uint8_t* data, size_t from)
      : matcher_(matcher),
        data_(data),
        from_(from),
        cost_(matcher.compared_.size()),
        may_give_up_(!matcher.accepts_.empty()) {}

  bool operator()(size_t s) {
    spent_ += cost_;
    if (may_give_up_ && spent_ > kVerifySlack + kVerifiedPerStart * (s - from_)) {
      gave_up_ = true;
      return true;
    }
    return matcher_.QualifiesAt(data_ + s);
  }
  bool gave_up() const { return gave_up_; }

 private:
  const WindowMatcher& matcher_;
  const uint8_t* data_;
  size_t from_;
  size_t cost_;
  bool may_give_up_;  // only to a bit-parallel matcher that takes the pattern
  size_t spent_ = 0;
  bool gave_up_ = false;
};

WindowMatcher::WindowMatcher(const SearchRule& rule, MatchKernel kernel)
    : length_(rule.pattern.size()), kernel_(kernel), mask_(rule.mask), negative_(rule.negative) {
  for (size_t j = 0; j < length_; ++j) {
    const auto byte = static_cast<uint8_t>(rule.pattern[j]);
    if (byte == rule.wildcard) continue;  // decided before masking
    const auto value = static_cast<uint8_t>(byte & mask_);
    compared_.push_back(
        {static_cast<uint32_t>(j), value, static_cast<uint8_t>(Commonness(value, mask_))});
  }
  if (length_ <= kBitParallelMost) BuildAccepts();
  if (!compared_.empty()) anchors_ = RankedAnchors(nullptr);
}

// Pattern byte j accepts file byte b (bit j of accepts_[b]): a wildcard
// every byte, a compared byte the bytes equal to it under the mask, or for a
// negative search all the others. Made by the bytes that are equal, a few
// per pattern byte, rather than by trying all 256 for each.
void WindowMatcher::BuildAccepts() {
  Accepts all{};
  for (size_t j = 0; j < length_; ++j) all[j / 64] |= uint64_t{1} << j % 64;
  Accepts every = all;  // the bytes that accept any file byte
  if (!negative_)
    for (const Pair& p : compared_) every[p.offset / 64] &= ~(uint64_t{1} << p.offset % 64);
  accepts_.assign(256, every);
  for (const Pair& p : compared_) {
    const uint64_t bit = uint64_t{1} << p.offset % 64;
    ForEachEqual(p.value, mask_, [&](uint8_t b) {
      uint64_t& word = accepts_[b][p.offset / 64];
      word = negative_ ? word & ~bit : word | bit;
    });
  }
}

// Most selective first: rare bytes for a positive search, common ones for a
// negative search (a pair that is equal rejects the start there). With
// counts, by how often each masked value occurs in the data at hand, and by
// ordinary files where the counts are even. The second anchor takes another
// value than the first wherever the pattern has one: two anchors of one
// value both pass every start in a run of that value (A5 x 60 then 01 over a
// file of A5 began every chunk by verifying starts until the filter gave up
// and the data chose again), while two values rarely run together.
WindowMatcher::Anchors WindowMatcher::RankedAnchors(const std::array<uint32_t, 256>* counts) const {
  auto key = [counts](const Pair& p) {
    const uint64_t seen = counts == nullptr ? 0 : (*counts)[p.value];
    return (seen << 8) | p.common;
  };
  // The first of equals wins, as a stable sort would have it.
  auto better = [this](uint64_t x, uint64_t y) { return negative_ ? x > y : x < y; };
  const size_t none = compared_.size();
  auto best_of = [&](auto&& allowed) {
    size_t best = none;
    for (size_t i = 0; i < compared_.size(); ++i)
      if (allowed(i) && (best == none || better(key(compared_[i]), key(compared_[best])))) best = i;
    return best;
  };
  const size_t first = best_of([](size_t) { return true; });
  const uint8_t first_value = compared_[first].value;
  size_t second = best_of([&](size_t i) { return compared_[i].value != first_value; });
  if (second == none) second = best_of([&](size_t i) { return i != first; });
  return {compared_[first], compared_[second == none ? first : second]};
}

WindowMatcher::Anchors WindowMatcher::AnchorsForData(const uint8_t* data, size_t bytes) const {
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < bytes; ++i) ++counts[data[i] & mask_];
  return RankedAnchors(&counts);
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

size_t WindowMatcher::FindScalar(const uint8_t* data, size_t from, size_t starts,
                                 const Anchors& anchors, Verifier& verify) const {
  const Pair a = anchors.first;
  for (size_t s = from; s < starts; ++s) {
    const bool against = negative_ ? PairDecidesAgainst<true>(data[s + a.offset], mask_, a.value)
                                   : PairDecidesAgainst<false>(data[s + a.offset], mask_, a.value);
    if (!against && verify(s)) return s;
  }
  return kNoStart;
}

WindowMatcher::Filtered WindowMatcher::Filter(const uint8_t* data, size_t from, size_t starts,
                                              const Anchors& anchors) const {
  Verifier verify(*this, data, from);
  size_t next = from;
  size_t hit = kNoStart;
#ifdef HE_SEARCH_X86
  if (kernel_ != MatchKernel::kScalar) {
    const bool wide = kernel_ == MatchKernel::kBest;
    const uint8_t* a = data + anchors.first.offset;
    const uint8_t* b = data + anchors.second.offset;
    const uint8_t va = anchors.first.value, vb = anchors.second.value;
    const bool masked = mask_ != 0xFF;
    if (negative_)
      hit = masked ? ScanVector<true, true>(wide, a, b, from, starts, mask_, va, vb, verify, next)
                   : ScanVector<false, true>(wide, a, b, from, starts, mask_, va, vb, verify, next);
    else
      hit = masked
                ? ScanVector<true, false>(wide, a, b, from, starts, mask_, va, vb, verify, next)
                : ScanVector<false, false>(wide, a, b, from, starts, mask_, va, vb, verify, next);
  }
#endif
  if (hit == kNoStart) hit = FindScalar(data, next, starts, anchors, verify);
  return {hit, verify.gave_up()};
}

size_t WindowMatcher::FindBitParallel(const uint8_t* data, size_t from, size_t starts) const {
  if (length_ <= 64) return ShiftAnd<1>(accepts_.data(), data, from, starts, length_);
  return ShiftAnd<2>(accepts_.data(), data, from, starts, length_);
}

size_t WindowMatcher::FindFirst(const uint8_t* data, size_t starts) const {
  if (starts == 0) return kNoStart;
  if (compared_.empty()) return 0;  // nothing to compare: the first start qualifies
  if (kernel_ == MatchKernel::kBitParallel && !accepts_.empty())
    return FindBitParallel(data, 0, starts);
  Filtered pass = Filter(data, 0, starts, anchors_);
  if (!pass.gave_up) return pass.hit;
  // The data is not made of what ordinary files are: the bytes that follow
  // choose the anchors.
  const size_t from = pass.hit;
  const size_t sample = std::min(kSampleBytes, starts - from + length_ - 1);
  pass = Filter(data, from, starts, AnchorsForData(data + from, sample));
  if (!pass.gave_up) return pass.hit;
  return FindBitParallel(data, pass.hit, starts);
}

bool WindowMatcher::MatchesZeros() const {
  // A zero byte stays zero under any mask, so each compared pair decides alike
  // at every position of a run of zeros.
  for (const Pair& p : compared_)
    if ((p.value == 0) == negative_) return false;
  return true;
}

FileScan::FileScan(FileTable& files, int number, const WindowMatcher& matcher, size_t chunk,
                   unsigned threads)
    : files_(files),
      number_(number),
      matcher_(matcher),
      file_length_(0),
      workers_(files.Descriptor(number), matcher, chunk, threads),
      skip_holes_(!matcher.MatchesZeros()) {
  // A length that cannot be read ends the scan before it starts, as a read would.
  ReadLengthAndHoles();
  AdviseSequentialReading(files_.Descriptor(number_));
}

void FileScan::Rewind() {
  streaming_ = false;
  have_result_ = false;
  read_error_ = 0;
  skip_holes_ = !matcher_.MatchesZeros();
  ReadLengthAndHoles();
  hole_from_ = data_start_ = data_end_ = 0;
  last_look_.reset();
  length_unsure_ = false;
}

void FileScan::Continue() {
  if (!last_look_) return Rewind();
  streaming_ = false;
  have_result_ = false;
  read_error_ = 0;
  file_length_ = last_look_->length;
  hole_from_ = data_start_ = data_end_ = 0;
  last_look_.reset();
  length_unsure_ = true;
}

uint64_t FileScan::LengthUpTo(uint64_t end) {
  if (length_unsure_ && end > file_length_) {
    // The file may have grown since the look: its length and holes afresh.
    length_unsure_ = false;
    streaming_ = false;
    have_result_ = false;
    skip_holes_ = !matcher_.MatchesZeros();
    ReadLengthAndHoles();
    hole_from_ = data_start_ = data_end_ = 0;
  }
  return file_length_;
}

// A file whose blocks cover its length has no holes to pass over, and the
// file system is not asked where they lie: two calls less for each F3.
void FileScan::ReadLengthAndHoles() {
  bool may_have_holes = true;
  if (const FileOutcome length = files_.ReadLength(number_, file_length_, may_have_holes); !length)
    read_error_ = length.error().error;
  if (!may_have_holes) skip_holes_ = false;
}

FileScan::~FileScan() {
  AdviseNormalReading(files_.Descriptor(number_));
}

// The end of the starts a stream may hold: the file's end, or the end of the
// data before the next hole that is passed over.
uint64_t FileScan::StreamEnd() const {
  return skip_holes_ ? std::min(data_end_, file_length_) : file_length_;
}

// Whether from goes on with the stream: in it, and not before the chunk
// asked for last.
bool FileScan::InStream(uint64_t from, uint64_t end) const {
  const ChunkPlan& plan = workers_.plan();
  if (!streaming_ || end != plan.end() || from < plan.from() || from >= plan.end()) return false;
  return !have_result_ || plan.Of(from) >= result_chunk_;
}

const ChunkWorkers::Result& FileScan::ResultOf(uint64_t k) {
  if (!have_result_ || k != result_chunk_) {
    result_ = workers_.Await(k);
    result_chunk_ = k;
    have_result_ = true;
    result_fresh_ = result_.read_here;
    NoteResult(result_);
  }
  return result_;
}

void FileScan::NoteResult(const ChunkWorkers::Result& result) {
  if (!result.ok) read_error_ = result.error;
  if (result.file_end < file_length_) file_length_ = result.file_end;
}

// The first qualifying start in [from, end) from bytes read here: for
// starts past a chunk's first hit, which the threads do not look for.
std::optional<uint64_t> FileScan::FindHere(uint64_t from, uint64_t end) {
  const size_t starts = static_cast<size_t>(end - from);
  here_.resize(starts + matcher_.length());
  if (const FileOutcome read = files_.ReadAt(number_, from + 1, here_.data(), here_.size());
      !read) {
    read_error_ = read.error().error;
    return std::nullopt;
  }
  const size_t s = matcher_.FindFirst(here_.data(), starts);
  if (s == kNoStart) return std::nullopt;
  return from + s;
}

// A hit found in bytes read earlier, tried again on the file as it is now:
// the file may have shrunk or changed since. One the caller has just read
// itself, on the way to it, stands while the file still holds all its
// bytes: a change after that read is as one after the search.
bool FileScan::StillQualifies(uint64_t start, bool just_read) {
  last_look_ = files_.Stamp(number_);
  if (!last_look_) {
    read_error_ = errno;
    return false;
  }
  file_length_ = std::min(file_length_, last_look_->length);
  if (start >= file_length_) return false;
  if (just_read && file_length_ - start >= matcher_.length()) return true;
  const std::optional<uint64_t> again = FindHere(start, start + 1);
  return again.has_value();
}

std::optional<uint64_t> FileScan::First(uint64_t from, uint64_t to) {
  while (from < to && from < file_length_ && !read_failed()) {
    from = FirstPossibleStart(from);
    const uint64_t end = std::min(to, StreamEnd());
    if (from >= end) break;
    if (!InStream(from, StreamEnd())) {
      workers_.Begin(from, StreamEnd(), file_length_);
      streaming_ = true;
      have_result_ = false;
    }
    const uint64_t k = workers_.plan().Of(from);
    const ChunkWorkers::Result& result = ResultOf(k);
    if (read_failed()) break;
    const uint64_t chunk_end = std::min({end, workers_.plan().Start(k + 1), file_length_});
    std::optional<uint64_t> hit;
    bool just_read = false;
    if (result.first_hit >= from && result.first_hit < chunk_end) {
      hit = result.first_hit;
      just_read = result_fresh_;
    } else if (result.first_hit < from && from < chunk_end) {
      hit = FindHere(from, chunk_end);  // asked past the chunk's first hit
      just_read = true;
    }
    if (!hit) {
      from = chunk_end;
      continue;
    }
    if (StillQualifies(*hit, just_read)) return hit;
    from = *hit + 1;
  }
  return std::nullopt;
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

}  // namespace he
