// The scan's reads of a file, shared among a few threads. A stream of starts
// is cut into chunks. The first one is the caller's alone, read in pieces
// that grow from a page, so that a search whose hit lies close by (F3 with
// hits near one another) reads little more than the bytes up to it and wakes
// no thread; with full-size chunks it spans two of them, as far as one
// thread goes in about the time threads take to start. After it, chunks are
// handed out in runs of consecutive ones that grow with the distance from
// the stream's start: near it every thread takes one chunk at a time, so that
// a hit there is found at the speed of all of them; further on each thread
// reads a long run from start to end (so the kernel sees a read-ahead stream
// per thread when the file comes from the disk). Each thread finds the first
// qualifying start in each of its chunks while the bytes are still in the
// cache of its core. Only that first start is kept per chunk, so the threads
// may work well ahead of the caller without holding more memory than one
// read area each.
//
// The caller asks for the chunks in order; one that no thread has begun it
// matches itself, so with no threads (one core, a small file, no thread to
// be had) everything happens on the caller. The threads start when the caller
// first asks past its first chunk, serve every later stream too, work at most
// a bounded number of chunks ahead of the caller, begin no new chunk once a
// stream is left or the object goes, and are joined when it goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "files/aligned_reader.h"

namespace he {

class WindowMatcher;

// Where the chunks of a stream of starts [from, end) begin: with full-size
// chunks (kFullChunk or more) the first one kAloneBytes long, then `chunk`
// at a time; smaller chunks (for tests) begin at kFirstChunk and double up
// to `chunk`. Each one after the first begins on a page when the sizes allow.
class ChunkPlan {
 public:
  // The most the caller reads at once in its own chunks.
  static constexpr size_t kFirstChunk = size_t{64} << 10;
  static constexpr size_t kFullChunk = size_t{1} << 20;
  static constexpr size_t kAloneBytes = 2 * kFullChunk;

  ChunkPlan() = default;
  ChunkPlan(uint64_t from, uint64_t end, size_t chunk);

  uint64_t count() const { return count_; }
  // The first start of chunk k; Start(count()) is the stream's end.
  uint64_t Start(uint64_t k) const;
  // The chunk that holds start s, for s in [from, end).
  uint64_t Of(uint64_t s) const;
  uint64_t from() const { return growing_.empty() ? end_ : growing_.front(); }
  uint64_t end() const { return end_; }

 private:
  std::vector<uint64_t> growing_;  // the starts of the growing chunks and of the first full one
  size_t chunk_ = 1;
  uint64_t end_ = 0;
  uint64_t count_ = 0;
};

class ChunkWorkers {
 public:
  static constexpr uint64_t kNoHit = UINT64_MAX;
  // Consecutive chunks one thread reads as one run, far from the stream's
  // start: long enough that the kernel's read-ahead of a file on disk has
  // grown to full size for most of it (a cold 1 GiB took 0.52 s with runs of
  // 16 chunks, 0.29 s with 64), short enough that the last runs of a file end
  // close together. Nearer the start a run is shorter (RunLength).
  static constexpr uint64_t kRunChunks = 64;
  static constexpr unsigned kMostThreads = 8;

  struct Result {
    uint64_t first_hit = kNoHit;  // the chunk's first qualifying start
    bool ok = true;               // false: a read failed, the chunk was not matched
    // A read met the file's end before the length the stream was begun with:
    // the file ends there now (kNoHit when it did not shrink).
    uint64_t file_end = kNoHit;
    int error = 0;           // the errno of the failed read
    bool read_here = false;  // read and matched on the caller, not by a thread
  };

  // Up to `threads` threads, reads of up to `chunk` starts' bytes; the
  // matcher must outlive the object.
  ChunkWorkers(int fd, const WindowMatcher& matcher, size_t chunk, unsigned threads);
  ~ChunkWorkers();
  ChunkWorkers(const ChunkWorkers&) = delete;
  ChunkWorkers& operator=(const ChunkWorkers&) = delete;

  // A stream of the starts [from, end) of a file `length` bytes long, whose
  // bytes past its end count as zeros. The previous stream is left.
  void Begin(uint64_t from, uint64_t end, uint64_t length);
  const ChunkPlan& plan() const { return plan_; }
  // Chunk k of the stream, asked for in increasing order: waits for the
  // thread that has it, or matches it here.
  Result Await(uint64_t k);

  // How many chunks past the one the caller asked for last the threads may
  // have read.
  static uint64_t ChunksAhead(unsigned threads);

  // How many threads were started (for tests).
  size_t threads_started() const { return threads_.size(); }

  // The threads a scan of the machine's cores should use.
  static unsigned ThreadsForThisMachine();

 private:
  struct Slot {
    uint64_t stream = 0;
    uint64_t chunk = UINT64_MAX;
    Result result;
  };
  // A run a thread has taken, with the stream as it was then: Begin may
  // change the stream meanwhile.
  struct Claim {
    uint64_t stream = 0;
    uint64_t first = 0;  // chunks [first, end)
    uint64_t end = 0;
    ChunkPlan plan;
    uint64_t length = 0;
  };

  uint64_t RunEnd(uint64_t k) const;
  Result MatchInPieces(const ChunkPlan& plan, uint64_t length, uint64_t k);
  bool MayClaim() const;
  void WakeAWorker();
  void StartThreads();
  void WorkerLoop(AlignedReadArea& area);
  Result MatchChunk(AlignedReadArea& area, const ChunkPlan& plan, uint64_t length,
                    uint64_t k) const;
  uint64_t EndNow(uint64_t read_end) const;
  bool Finished(uint64_t k) const;
  bool StillWanted(const Claim& claim) const;
  bool Publish(const Claim& claim, uint64_t k, const Result& result);

  int fd_;
  const WindowMatcher& matcher_;
  size_t chunk_;
  unsigned most_threads_;
  size_t tail_;
  AlignedReadArea own_;  // the caller's pieces
  std::vector<std::unique_ptr<AlignedReadArea>> areas_;
  std::vector<std::thread> threads_;
  bool threads_tried_ = false;
  // The caller's first piece of a stream: as far as the last stream's first
  // hit lay from its start, so that hits at a steady distance (F3 through
  // records) take one read each.
  size_t first_piece_;

  // Under mutex_.
  std::mutex mutex_;
  std::condition_variable workers_wake_;
  std::condition_variable caller_wakes_;
  ChunkPlan plan_;
  uint64_t length_ = 0;
  uint64_t stream_ = 0;      // numbers the streams, so a late result of a left one is dropped
  uint64_t next_chunk_ = 0;  // the first chunk no one has claimed
  uint64_t awaited_ = 0;     // the caller has done with the chunks below it
  unsigned idle_workers_ = 0;
  bool stop_ = false;
  bool caller_waiting_ = false;
  std::vector<Slot> slots_;  // chunk k's result in slot k % size; one until threads start
};

}  // namespace he
