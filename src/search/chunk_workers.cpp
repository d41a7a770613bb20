#include "search/chunk_workers.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "files/file_layer.h"
#include "files/helper_thread.h"
#include "search/window_scan.h"

namespace he {

namespace {

// How far the threads may work ahead of the caller, in runs per thread: a
// thread that is held up for a while (the machine busy with other work)
// does not stop the others at once.
constexpr uint64_t kRunsAheadPerThread = 4;

// A run is at most this fraction of the distance from the stream's start, in
// chunks per thread: a hit at that distance is then found in about a quarter
// more than the time all threads together take to read that far.
constexpr uint64_t kRunShare = 4;
constexpr unsigned kLeastThreadsForShortRuns = 2;

// The caller's first piece of a chunk; the pieces then double up to
// ChunkPlan::kFirstChunk.
constexpr size_t kFirstPiece = AlignedReadArea::kPage;

// The first piece that holds a hit `distance` starts from the stream's
// start: whole pages, from one page up to the most the caller reads at once.
size_t FirstPieceFor(uint64_t distance) {
  const uint64_t pages = distance / AlignedReadArea::kPage + 1;
  return static_cast<size_t>(
      std::clamp<uint64_t>(pages * AlignedReadArea::kPage, kFirstPiece, ChunkPlan::kFirstChunk));
}

uint64_t NextChunkStart(uint64_t at, size_t size) {
  const uint64_t page_start = (at + size) / AlignedReadArea::kPage * AlignedReadArea::kPage;
  return page_start > at ? page_start : at + size;
}

struct ReadOutcome {
  bool ok;
  size_t done;  // bytes before the file's end
  int error;    // the errno of a failed read
};

// The files room's one read loop, as FileTable::ReadAt uses it, without
// touching the table's state, which is the caller's; the rest of the bytes
// become zeros. A failure (EAGAIN from a descriptor that does not wait, too)
// is a failed read.
ReadOutcome ReadFully(int fd, uint8_t* out, size_t size, uint64_t offset) {
  size_t done = 0;
  const int error = he::ReadFully(fd, out, size, offset, done);
  std::memset(out + done, 0, size - done);
  return {error == 0, done, error};
}

}  // namespace

// Where the file ends now that a read ended at `read_end`: a read that came
// after the cut tells only that the end lies before it.
uint64_t ChunkWorkers::EndNow(uint64_t read_end) const {
  struct stat st = {};
  if (ActiveFileLayer().fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return read_end;
  return std::min(read_end, static_cast<uint64_t>(st.st_size));
}

ChunkPlan::ChunkPlan(uint64_t from, uint64_t end, size_t chunk)
    : chunk_(std::max<size_t>(chunk, 1)), end_(std::max(from, end)) {
  growing_.push_back(from);
  uint64_t at = from;
  if (chunk_ >= kFullChunk) {
    growing_.push_back(std::min(end_, NextChunkStart(at, kAloneBytes)));
  } else {
    for (size_t size = std::min(chunk_, kFirstChunk); size < chunk_ && at < end_;
         size = std::min(chunk_, size * 2)) {
      at = std::min(end_, NextChunkStart(at, size));
      growing_.push_back(at);
    }
  }
  const uint64_t full = end_ - growing_.back();
  count_ = growing_.size() - 1 + (full + chunk_ - 1) / chunk_;
}

uint64_t ChunkPlan::Start(uint64_t k) const {
  if (k < growing_.size()) return growing_[k];
  const uint64_t full = k - (growing_.size() - 1);
  const uint64_t room = end_ - growing_.back();
  return full >= (room + chunk_ - 1) / chunk_ ? end_ : growing_.back() + full * chunk_;
}

uint64_t ChunkPlan::Of(uint64_t s) const {
  if (s < growing_.back())
    return static_cast<uint64_t>(std::upper_bound(growing_.begin(), growing_.end(), s) -
                                 growing_.begin()) -
           1;
  return growing_.size() - 1 + (s - growing_.back()) / chunk_;
}

unsigned ChunkWorkers::ThreadsForThisMachine() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
  const int count = CPU_COUNT(&cpus);
  // One core: the caller alone, a thread would only take turns with it.
  if (count <= 1) return 0;
  return std::min<unsigned>(kMostThreads, static_cast<unsigned>(count));
}

ChunkWorkers::ChunkWorkers(int fd, const WindowMatcher& matcher, size_t chunk, unsigned threads)
    : fd_(fd),
      matcher_(matcher),
      chunk_(std::max<size_t>(chunk, 1)),
      most_threads_(threads),
      tail_(matcher.length() > 0 ? matcher.length() - 1 : 0),
      own_(chunk_ + tail_, tail_),
      first_piece_(kFirstPiece),
      slots_(1) {}

uint64_t ChunkWorkers::ChunksAhead(unsigned threads) {
  return kRunsAheadPerThread * kRunChunks * std::max(1u, threads) + 1;
}

ChunkWorkers::~ChunkWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  workers_wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ChunkWorkers::Begin(uint64_t from, uint64_t end, uint64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++stream_;
  plan_ = ChunkPlan(from, end, chunk_);
  length_ = length;
  next_chunk_ = 0;
  awaited_ = 0;
  workers_wake_.notify_all();
}

// The caller's first chunk is its own; a run from chunk k on is k / (kRunShare
// x threads) chunks long, at least one and at most kRunChunks. A lone thread
// takes runs of kRunChunks from the start: it has no one to share the chunks
// near the start with. Two threads share them too, now that the caller wakes
// only for the chunk it waits for (a hit at 64 MiB on two cores: 0.013-0.016
// s against 0.022-0.032 s, 1 GiB whole as before).
uint64_t ChunkWorkers::RunEnd(uint64_t k) const {
  if (k == 0) return 1;
  if (most_threads_ < kLeastThreadsForShortRuns) return 1 + ((k - 1) / kRunChunks + 1) * kRunChunks;
  const uint64_t share = kRunShare * most_threads_;
  return k + std::clamp<uint64_t>(k / share, 1, kRunChunks);
}

// A thread takes a run once the caller is past its own first chunk, or waits
// until there is room for it: woken for every chunk the caller takes, the
// threads would spend their time waking.
bool ChunkWorkers::MayClaim() const {
  if (awaited_ == 0 || next_chunk_ == 0 || next_chunk_ >= plan_.count()) return false;
  return std::min(RunEnd(next_chunk_), plan_.count()) <= awaited_ + slots_.size();
}

ChunkWorkers::Result ChunkWorkers::Await(uint64_t k) {
  if (k > 0 && !threads_tried_) StartThreads();
  std::unique_lock<std::mutex> lock(mutex_);
  if (k > awaited_) {
    awaited_ = k;
    WakeAWorker();
  }
  if (!Finished(k) && k >= next_chunk_) {
    // No thread has it: matched here, and the threads go on after it.
    next_chunk_ = k + 1;
    WakeAWorker();
    lock.unlock();
    // Only the caller changes the stream, so it reads it without the lock.
    const Result result = MatchInPieces(plan_, length_, k);
    lock.lock();
    slots_[k % slots_.size()] = {stream_, k, result};
    return result;
  }
  // Sleeping at once, rather than polling for the result first: a caller
  // that polls takes the lock each time a result comes in and holds up the
  // threads that publish theirs (measured: a third slower with 8 threads).
  caller_waiting_ = true;
  caller_wakes_.wait(lock, [&] { return Finished(k); });
  caller_waiting_ = false;
  return slots_[k % slots_.size()].result;
}

// Under mutex_.
void ChunkWorkers::WakeAWorker() {
  if (idle_workers_ > 0 && MayClaim()) workers_wake_.notify_one();
}

bool ChunkWorkers::Finished(uint64_t k) const {
  const Slot& slot = slots_[k % slots_.size()];
  return slot.stream == stream_ && slot.chunk == k;
}

// As many threads as the stream has chunks for past the caller's, up to the
// most allowed; a thread or an area the system cannot give leaves the work to
// fewer.
void ChunkWorkers::StartThreads() {
  threads_tried_ = true;
  // The caller alone needs one slot; a search that never starts a thread (a
  // small file) spends nothing on the rest. No thread looks at them yet.
  if (most_threads_ > 0) slots_.resize(ChunksAhead(most_threads_));
  const uint64_t chunks = plan_.count() > 1 ? plan_.count() - 1 : 0;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(most_threads_, chunks));
  try {
    while (threads_.size() < wanted) {
      areas_.push_back(std::make_unique<AlignedReadArea>(chunk_ + tail_, 0));
      AlignedReadArea* area = areas_.back().get();  // stays put as areas_ grows
      auto started = StartHelperThread([this, area] { WorkerLoop(*area); });
      if (!started) return;
      threads_.push_back(std::move(*started));
    }
  } catch (const std::bad_alloc&) {
    // The threads there are do the work.
  }
}

bool ChunkWorkers::StillWanted(const Claim& claim) const {
  return !stop_ && claim.stream == stream_;
}

// True when the caller waits for this very chunk: only then is it woken, and
// after the lock is let go, so that it neither wakes for the chunks of other
// threads (seven in eight with eight threads) nor wakes only to wait for the
// lock.
bool ChunkWorkers::Publish(const Claim& claim, uint64_t k, const Result& result) {
  slots_[k % slots_.size()] = {claim.stream, k, result};
  return caller_waiting_ && k == awaited_;
}

void ChunkWorkers::WorkerLoop(AlignedReadArea& area) {
  Claim claim;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_workers_;
    workers_wake_.wait(lock, [&] { return stop_ || MayClaim(); });
    --idle_workers_;
    if (stop_) return;
    claim.stream = stream_;
    claim.first = next_chunk_;
    claim.end = std::min(RunEnd(next_chunk_), plan_.count());
    claim.plan = plan_;
    claim.length = length_;
    next_chunk_ = claim.end;
    // Near a stream's start runs are short: another idle thread takes the
    // next one at once rather than when the caller next moves on.
    WakeAWorker();
    bool wake_caller = false;
    for (uint64_t k = claim.first; k < claim.end; ++k) {
      lock.unlock();
      if (wake_caller) caller_wakes_.notify_one();
      const Result result = MatchChunk(area, claim.plan, claim.length, k);
      lock.lock();
      if (!StillWanted(claim)) break;
      wake_caller = Publish(claim, k, result);
    }
    if (wake_caller) caller_wakes_.notify_one();
  }
}

// The caller's chunk k, read in pieces that grow from a page and matched as
// each comes in, so that a hit near the chunk's start ends the reading there.
// The pieces follow one another in the caller's area; one that would run past
// its end goes to its start, with the last tail_ bytes before it moved ahead.
ChunkWorkers::Result ChunkWorkers::MatchInPieces(const ChunkPlan& plan, uint64_t length,
                                                 uint64_t k) {
  const uint64_t from = plan.Start(k);
  uint64_t limit = plan.Start(k + 1);  // the starts' end, lowered if the file shrinks
  const uint64_t bytes_end = limit + tail_;
  Result result;
  result.read_here = true;
  uint64_t at = from;       // the next byte to read
  uint64_t next = from;     // the next start to try
  uint8_t* kept = nullptr;  // the bytes from next up to at
  // Pieces follow one another in the first two pieces' worth of the area:
  // the bytes stay in the core's cache, and a small file's search touches
  // few fresh pages.
  const uint8_t* area_end =
      own_.DestinationFor(0) + std::min(own_.capacity(), 2 * ChunkPlan::kFirstChunk);
  while (next < limit) {
    // Each piece brings `piece` starts more, the first one too: a hit a page
    // away (F3 with hits every 4 KiB) is then found in one read.
    const size_t piece =
        std::clamp<size_t>(static_cast<size_t>(next - from), first_piece_, ChunkPlan::kFirstChunk);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(next + piece + tail_, bytes_end) - at);
    const size_t carried = static_cast<size_t>(at - next);
    uint8_t* dest = kept == nullptr ? nullptr : kept + carried;
    if (dest == nullptr || dest + want > area_end) {
      // Back to the area's start, with the bytes the next starts still need.
      dest = own_.DestinationFor(at);
      if (carried > 0) std::memmove(dest - carried, kept, carried);
    }
    const ReadOutcome read = ReadFully(fd_, dest, want, at);
    if (!read.ok) return {kNoHit, false, kNoHit, read.error};
    if (read.done < std::min<uint64_t>(want, length - std::min(length, at))) {
      result.file_end = EndNow(at + read.done);
      limit = std::min(limit, std::max(next, result.file_end));
    }
    const uint64_t read_end = at + want;
    const uint64_t ready = read_end == bytes_end ? limit : std::min(limit, read_end - tail_);
    if (ready <= next) break;  // only a file cut short before next leaves nothing
    const size_t hit = matcher_.FindFirst(dest - carried, static_cast<size_t>(ready - next));
    if (hit != kNoStart) {
      result.first_hit = next + hit;
      if (k == 0) first_piece_ = FirstPieceFor(result.first_hit - from);
      return result;
    }
    kept = dest - carried + (ready - next);
    next = ready;
    at = read_end;
  }
  return result;
}

ChunkWorkers::Result ChunkWorkers::MatchChunk(AlignedReadArea& area, const ChunkPlan& plan,
                                              uint64_t length, uint64_t k) const {
  const uint64_t from = plan.Start(k);
  const size_t starts = static_cast<size_t>(plan.Start(k + 1) - from);
  const size_t bytes = starts + tail_;
  uint8_t* data = area.DestinationFor(from);
  const ReadOutcome read = ReadFully(fd_, data, bytes, from);
  if (!read.ok) return {kNoHit, false, kNoHit, read.error};
  Result result;
  size_t matched = starts;
  // Fewer bytes than the file had when the stream began: it ends there now,
  // and the starts past that end are no starts.
  if (read.done < std::min<uint64_t>(bytes, length - from)) {
    result.file_end = EndNow(from + read.done);
    matched = static_cast<size_t>(
        std::min<uint64_t>(starts, result.file_end - std::min(result.file_end, from)));
  }
  const size_t hit = matcher_.FindFirst(data, matched);
  if (hit != kNoStart) result.first_hit = from + hit;
  return result;
}

}  // namespace he
