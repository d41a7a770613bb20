// What an undo costs next to the change it takes back, on a large file in a
// directory of this machine, through the editor's own commands (v, t, F2, u):
//   a 1-byte delete at offset 0 and its undo, a 1-byte insert and its undo:
//   both go through the checked rebuild, so the undo should cost what the
//   change did (ratio at most 1.1);
//   a page write inside the file and its undo: the old 512 bytes go back in
//   place with one write and a flush, under a millisecond;
//   the disk the history holds after each kind of change (st_blocks of its
//   private files), against the bytes it saved.
// Usage: undo_bench [directory] [size in MiB] [rounds] (default: a fresh
// temporary directory, 1024 MiB, 3 rounds).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "edit/commands.h"
#include "editor/commands.h"
#include "editor/editor.h"
#include "editor/page_read.h"
#include "editor/undo.h"
#include "files/rebuild_file.h"
#include "restructure/commands.h"
#include "screen/console.h"
#include "screen/keys.h"
#include "screen/text_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kFile = "bench-undo.bin";
constexpr const char* kDdFile = "bench-undo-dd.bin";  // dd's own, so it changes nothing of ours
constexpr size_t kSpaceFactor = 3;                    // the file, the rebuild's copy and a margin
constexpr double kMicro = 1e6;

// Keys from a queue, as a user types them; nothing is shown.
class QueuedConsole : public he::Console {
 public:
  void Type(const std::string& key, bool shift = false) { keys_.emplace_back(key, shift); }
  void Present(const he::ScreenView&) override {}
  // One key per wait that blocks, as typed after the prompt or box appeared;
  // a look without waiting finds none.
  bool Poll(std::vector<he::KeyEvent>& out, int timeout_ms) override {
    if (keys_.empty()) return false;  // a wait with nothing left would never end
    if (timeout_ms == 0) return true;
    out.push_back(keys_.front());
    keys_.pop_front();
    return true;
  }
  double Now() override { return 0; }
  void Sleep(double) override {}
  void Beep() override {}

 private:
  std::deque<he::KeyEvent> keys_;
};

struct Bench {
  QueuedConsole console;
  he::TextScreen screen{console};
  he::FileTable files;
  he::Editor ed{screen, files};

  // The page at 0 read and drawn, as the main loop leaves it before a key.
  void ShowPage() {
    he::ReadShownPage(ed, 0);
    he::RenderPage(ed);
  }

  template <typename Command>
  double Timed(Command command) {
    ShowPage();
    he::WaitForReleasedFiles();  // the last change's old file, closed off the user's path
    sync();
    const auto start = Clock::now();
    command(ed);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  double Delete1() {
    console.Type("1");
    console.Type(he::keys::Enter);
    return Timed(he::DeleteBytes);
  }
  double Insert1() {
    console.Type("1");
    console.Type(he::keys::Enter);
    return Timed(he::InsertBytes);
  }
  double WritePage() {
    ShowPage();
    ed.view.PageBuffer[0] = static_cast<char>(ed.view.PageBuffer[0] ^ 0x5A);
    ed.view.ReloadSkip = 1;
    he::RenderPage(ed);
    console.Type("J", true);
    console.Type("A", true);
    const auto start = Clock::now();
    he::WriteBack(ed);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  double Undo() { return Timed(he::UndoLastChange); }
  // The floor of a page write's undo on this disk: the same 512 bytes read,
  // written back in place and flushed, through the same file table.
  double BarePageWrite() {
    std::string page(he::kPageSize, '\0');
    sync();
    const auto start = Clock::now();
    const bool ok = files.ReadAt(he::kEditedFile, 1, page) &&
                    files.WriteAt(he::kEditedFile, 1, page) && files.Flush(he::kEditedFile);
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : 0;
  }
};

std::string ScratchDirectory() {
  std::string path = (fs::temp_directory_path() / "he-undo-bench-XXXXXX").string();
  return mkdtemp(path.data()) ? path : ".";
}

// The machine's floor for a durable page write: dd writing 512 bytes in
// place and flushing them, as the undo of a page write must.
double DdPageWrite() {
  const auto start = Clock::now();
  const bench::ChildRun run =
      bench::RunCapturing({"dd", "if=/dev/zero", std::string("of=") + kDdFile, "bs=512", "count=1",
                           "conv=notrunc,fdatasync", "status=none"});
  return run.ok ? std::chrono::duration<double>(Clock::now() - start).count() : 0;
}

struct Pair {
  std::vector<double> change, undo;
};

void Report(const char* what, const Pair& p) {
  const double change = bench::Median(p.change), undo = bench::Median(p.undo);
  std::printf("%-22s change %9.3f ms   undo %9.3f ms   ratio undo/change %.2f\n", what,
              change * 1e3, undo * 1e3, undo / change);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const bool given = argc > 1 && argv[1][0] != '\0';
  const std::string dir = given ? std::string(argv[1]) : ScratchDirectory();
  fs::current_path(dir);
  if (fs::space(dir).available < kSpaceFactor * (mib << 20))
    return std::fprintf(stderr, "need %zu MiB free in %s\n", kSpaceFactor * mib, dir.c_str()), 1;
  std::printf("file: %zu MiB in %s, %d rounds\n", mib, fs::current_path().c_str(), rounds);
  if (!bench::EnsureRandomFile(kFile, uint64_t{mib} << 20)) return std::perror(kFile), 1;

  Bench b;
  b.ed.FileName = kFile;
  if (!b.files.OpenBinary(b.ed.FileName, he::kEditedFile)) return std::perror("open"), 1;
  if (!bench::EnsureRandomFile(kDdFile, 1 << 20)) return std::perror(kDdFile), 1;
  Pair deletes, inserts, writes;
  std::vector<double> dd_writes, bare_writes;
  uint64_t held_delete = 0, held_write = 0;
  for (int round = 0; round < rounds; ++round) {
    deletes.change.push_back(b.Delete1());
    held_delete = b.ed.history.HeldBytes();
    deletes.undo.push_back(b.Undo());
    inserts.change.push_back(b.Insert1());
    inserts.undo.push_back(b.Undo());
    writes.change.push_back(b.WritePage());
    held_write = b.ed.history.HeldBytes();
    writes.undo.push_back(b.Undo());
    dd_writes.push_back(DdPageWrite());
    bare_writes.push_back(b.BarePageWrite());
    std::printf(
        "round %d: delete %.3f s, its undo %.3f s; insert %.3f s, its undo %.3f s; page "
        "write %.3f ms, its undo %.3f ms\n",
        round + 1, deletes.change.back(), deletes.undo.back(), inserts.change.back(),
        inserts.undo.back(), writes.change.back() * 1e3, writes.undo.back() * 1e3);
    if (b.ed.history.count() != 0 || b.files.FileLength(he::kEditedFile) != uint64_t{mib} << 20)
      return std::fprintf(stderr, "round %d did not come back to the file\n", round + 1), 1;
  }
  Report("1-byte delete at 0", deletes);
  Report("1-byte insert at 0", inserts);
  Report("page write (F2)", writes);
  const double dd = bench::Median(dd_writes), bare = bench::Median(bare_writes);
  const double page_undo = bench::Median(writes.undo);
  std::printf(
      "page write's undo: %.1f us (the bound: 1000 us); the same 512 bytes written in "
      "place and flushed %.1f us (ratio undo/that %.2f); dd of 512 bytes with fdatasync "
      "%.1f us, a process start included (ratio undo/dd %.2f)\n",
      page_undo * kMicro, bare * kMicro, page_undo / bare, dd * kMicro, page_undo / dd);

  // A cut of the second half: the history keeps the tail, copied or cloned.
  b.ShowPage();
  b.ed.mark.TruncateOffset = 0;
  b.ed.mark.TruncatePagePosition = uint64_t{mib} << 19;
  b.ed.mark.TruncateFileName = b.ed.FileName;
  b.console.Type("J", true);
  b.console.Type("A", true);
  const double cut = b.Timed(he::WriteBack);
  const uint64_t held_cut = b.ed.history.HeldBytes();
  const double cut_undo = b.Undo();
  std::printf("cut of %zu MiB        change %9.3f ms   undo %9.3f ms   ratio undo/change %.2f\n",
              mib / 2, cut * 1e3, cut_undo * 1e3, cut_undo / cut);
  std::printf(
      "disk the history holds: 1-byte delete %llu bytes (1 saved), page write %llu "
      "bytes (512 in memory), cut %llu bytes (%zu MiB saved, ratio %.2f)\n",
      static_cast<unsigned long long>(held_delete), static_cast<unsigned long long>(held_write),
      static_cast<unsigned long long>(held_cut), mib / 2,
      static_cast<double>(held_cut) / static_cast<double>(uint64_t{mib} << 19));
  b.ed.history.Clear();
  b.files.CloseFile(he::kEditedFile);
  he::WaitForReleasedFiles();
  fs::remove(kFile);
  fs::remove(kDdFile);
  if (!given) fs::remove(dir);
  return 0;
}
