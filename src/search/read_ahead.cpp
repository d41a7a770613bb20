#include "search/read_ahead.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/file_layer.h"
#include "files/helper_thread.h"
#include "search/window_scan.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace he {

namespace {

// How long the caller polls for the thread's chunk before it sleeps: about
// the time of one chunk's copy. Sleeping at every chunk would make the thread
// wake it each time, a system call in the thread's loop.
constexpr int kPollsBeforeSleep = 1 << 12;

inline void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The thread's read: the files room's one read loop, as FileTable::ReadAt
// uses it, without touching the table's state, which is the caller's. A
// failure (EAGAIN from a descriptor that does not wait, too) is a failed read.
bool ReadFully(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  const int error = he::ReadFully(fd, out, size, offset, done);
  std::memset(out + done, 0, size - done);  // past the end reads as zeros
  return error == 0;
}

size_t ChunkAt(uint64_t offset, uint64_t end, size_t chunk) {
  return static_cast<size_t>(std::min<uint64_t>(chunk, end - offset));
}

}  // namespace

ChunkReadAhead::ChunkReadAhead(FileTable& files, int number, const WindowMatcher& matcher,
                               size_t reads, size_t headroom)
    : files_(files),
      number_(number),
      fd_(files.Descriptor(number)),
      matcher_(matcher),
      reads_(reads),
      headroom_(headroom),
      own_(reads, headroom) {}

ChunkReadAhead::~ChunkReadAhead() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  reader_wakes_.notify_one();
  reader_.join();
}

ChunkReadAhead::Chunk ChunkReadAhead::Read(uint64_t offset, size_t size, uint64_t end,
                                           size_t chunk) {
  const bool continues = ContinuesStream(offset, size, end, chunk);
  if (continues && next_is_matched_) return TakeMatched();
  if (!continues) StopReadingAhead();
  const Chunk here = ReadHere(offset, size);
  const uint64_t next = offset + size;
  if (!here.ok || next >= end || next < offset) {
    streaming_ = false;
  } else if (continues) {
    expected_offset_ = next;
    next_is_matched_ = true;
  } else {
    StartStream(next, end, chunk);
  }
  return here;
}

// Whether the call asks for the chunk the stream has next.
bool ChunkReadAhead::ContinuesStream(uint64_t offset, size_t size, uint64_t end,
                                     size_t chunk) const {
  return streaming_ && offset == expected_offset_ && end == stream_end_ && chunk == stream_chunk_ &&
         size == ChunkAt(offset, end, chunk);
}

ChunkReadAhead::Chunk ChunkReadAhead::TakeMatched() {
  const uint64_t sequence = taken_;
  WaitFilled(sequence);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = sequence + 1;  // frees the thread's chunk held before
  }
  reader_wakes_.notify_one();
  const Filled& got = filled_of_[sequence % kRing];
  expected_offset_ = got.offset + got.size;
  next_is_matched_ = false;
  // After a failed read the thread stops; the next call starts afresh.
  streaming_ = got.ok && expected_offset_ < stream_end_;
  return {RingArea(sequence).DestinationFor(got.offset), got.ok, true, got.first_hit};
}

void ChunkReadAhead::WaitFilled(uint64_t sequence) {
  for (int i = 0; i < kPollsBeforeSleep; ++i) {
    if (filled_.load(std::memory_order_acquire) > sequence) return;
    PauseBriefly();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  caller_waiting_ = true;
  caller_wakes_.wait(lock, [&] { return filled_.load(std::memory_order_acquire) > sequence; });
  caller_waiting_ = false;
}

ChunkReadAhead::Chunk ChunkReadAhead::ReadHere(uint64_t offset, size_t size) {
  uint8_t* destination = own_.DestinationFor(offset);
  const bool ok = static_cast<bool>(files_.ReadAt(number_, offset + 1, destination, size));
  if (!ok) std::memset(destination, 0, size);
  return {destination, ok, false, kNoHit};
}

// Lets the thread finish the chunk it is in and begin no other; the chunks
// it finished are dropped.
void ChunkReadAhead::StopReadingAhead() {
  streaming_ = false;
  if (!reader_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ahead_ = false;
  caller_waiting_ = true;
  caller_wakes_.wait(lock, [&] { return filled_.load(std::memory_order_acquire) == reserved_; });
  caller_waiting_ = false;
  taken_ = reserved_;
}

void ChunkReadAhead::StartStream(uint64_t next, uint64_t end, size_t chunk) {
  if (!reader_.joinable() && !StartReader()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_offset_ = next;
    end_ = end;
    chunk_ = chunk;
    ahead_ = true;
  }
  reader_wakes_.notify_one();
  streaming_ = true;
  next_is_matched_ = true;
  expected_offset_ = next;
  stream_end_ = end;
  stream_chunk_ = chunk;
}

// Without a thread the caller reads every chunk.
bool ChunkReadAhead::StartReader() {
  if (reader_failed_to_start_) return false;
  for (auto& area : ring_)
    if (!area) area = std::make_unique<AlignedReadArea>(reads_, headroom_);
  if (auto started = StartHelperThread([this] { ReaderLoop(); })) {
    reader_ = std::move(*started);
  } else {
    reader_failed_to_start_ = true;
  }
  return reader_.joinable();
}

// The caller holds the thread's chunk taken_ - 1 at most; the other areas
// are free to fill.
bool ChunkReadAhead::ReaderMayGoOn() const {
  return stop_ || (ahead_ && reserved_ < taken_ + kRing - 1);
}

void ChunkReadAhead::ReaderLoop() {
  const size_t tail = matcher_.length() > 0 ? matcher_.length() - 1 : 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    reader_wakes_.wait(lock, [&] { return ReaderMayGoOn(); });
    if (stop_) return;
    const uint64_t sequence = reserved_++;
    const uint64_t offset = next_offset_;
    const size_t size = ChunkAt(offset, end_, chunk_);
    // The caller's chunk follows, then the thread's next one.
    const uint64_t callers = offset + size;
    next_offset_ = callers < end_ ? callers + ChunkAt(callers, end_, chunk_) : end_;
    ahead_ = next_offset_ < end_;
    lock.unlock();
    uint8_t* destination = RingArea(sequence).DestinationFor(offset);
    const bool ok = ReadFully(fd_, destination, size, offset);
    if (!ok) std::memset(destination, 0, size);
    const size_t starts = size > tail ? size - tail : 0;
    const size_t hit = matcher_.FindFirst(destination, starts);
    lock.lock();
    filled_of_[sequence % kRing] = {offset, size, ok, hit == kNoStart ? kNoHit : offset + hit};
    if (!ok) ahead_ = false;
    filled_.store(sequence + 1, std::memory_order_release);
    if (caller_waiting_) caller_wakes_.notify_one();
  }
}

}  // namespace he
