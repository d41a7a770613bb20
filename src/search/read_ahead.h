// The scan's reads of a file, split between two threads: the caller reads
// and matches every other chunk itself, while a thread of its own reads the
// chunk after it and finds the first qualifying start in it. Each chunk stays
// in the cache of the core that read it (handing the bytes from one core to
// the other costs as much as the matching saves), and the kernel's copies out
// of the page cache run two at a time.
//
// The thread works at most a few chunks ahead, stops after a failed read, and
// is stopped and joined when the object goes; a read that the remaining bytes
// fit in starts no thread at all.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "files/aligned_reader.h"
#include "files/file_services.h"

namespace he {

class WindowMatcher;

class ChunkReadAhead {
 public:
  static constexpr uint64_t kNoHit = UINT64_MAX;

  // Reads of up to `reads` bytes, each with `headroom` bytes in front that
  // the caller may fill; the matcher must outlive the object.
  ChunkReadAhead(FileTable& files, int number, const WindowMatcher& matcher, size_t reads,
                 size_t headroom);
  ~ChunkReadAhead();
  ChunkReadAhead(const ChunkReadAhead&) = delete;
  ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

  struct Chunk {
    uint8_t* data;  // at the offset's place within a page, headroom before it
    bool ok;        // false: the read failed, the bytes are zeros
    // Whether the starts whose bytes all lie in the chunk were matched
    // already, and their first qualifying one (kNoHit for none).
    bool matched;
    uint64_t first_hit;
  };

  // The file bytes [offset, offset + size), zeros past the file's end; they
  // stay valid until the next call. The calls that go on in order, `chunk`
  // bytes at a time up to end, find every other chunk read and matched ahead.
  Chunk Read(uint64_t offset, size_t size, uint64_t end, size_t chunk);

  // Whether a thread works ahead (for tests).
  bool reads_ahead() const { return reader_.joinable(); }

 private:
  // The thread's areas: one the caller may hold, one the thread fills
  // meanwhile; more only read further ahead, no faster.
  static constexpr size_t kRing = 2;
  struct Filled {
    uint64_t offset = 0;
    size_t size = 0;
    bool ok = true;
    uint64_t first_hit = kNoHit;
  };

  bool ContinuesStream(uint64_t offset, size_t size, uint64_t end, size_t chunk) const;
  Chunk TakeMatched();
  void WaitFilled(uint64_t sequence);
  Chunk ReadHere(uint64_t offset, size_t size);
  void StopReadingAhead();
  void StartStream(uint64_t next, uint64_t end, size_t chunk);
  bool StartReader();
  void ReaderLoop();
  bool ReaderMayGoOn() const;
  AlignedReadArea& RingArea(uint64_t sequence) { return *ring_[sequence % kRing]; }

  FileTable& files_;
  int number_;
  int fd_;
  const WindowMatcher& matcher_;
  size_t reads_;
  size_t headroom_;
  AlignedReadArea own_;  // the caller's reads
  std::array<std::unique_ptr<AlignedReadArea>, kRing> ring_;
  std::array<Filled, kRing> filled_of_{};
  bool reader_failed_to_start_ = false;

  // The stream as the caller follows it; only the caller uses these.
  bool streaming_ = false;
  bool next_is_matched_ = false;  // the next chunk is the thread's
  uint64_t expected_offset_ = 0;
  uint64_t stream_end_ = 0;
  size_t stream_chunk_ = 0;

  std::mutex mutex_;
  std::condition_variable reader_wakes_;
  std::condition_variable caller_wakes_;
  // Under mutex_. The thread's chunks are numbered in reading order; the
  // caller holds chunk taken_ - 1 at most.
  bool stop_ = false;
  bool ahead_ = false;  // the thread has chunks left to read
  bool caller_waiting_ = false;
  uint64_t next_offset_ = 0;  // the thread's next chunk
  uint64_t end_ = 0;
  size_t chunk_ = 0;
  uint64_t reserved_ = 0;  // chunks the thread has begun
  uint64_t taken_ = 0;     // chunks the caller has taken
  // Chunks the thread has finished; the caller polls it before it sleeps.
  alignas(64) std::atomic<uint64_t> filled_{0};
  alignas(64) std::thread reader_;
};

}  // namespace he
