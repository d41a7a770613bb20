// A rebuild killed outright at random moments: the file's name must always hold
// exactly the old or exactly the new content, never a mixture or a part. Some
// kills are aimed into the copy itself: the child is stopped while its
// temporary file is partly written, seen so through its descriptors (whatever
// the file is called, or when it has no name at all), and only then killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "editor/rebuild.h"
#include "support/child_process.h"
#include "support/session.h"

namespace he {
namespace {

using test::ChildProcess;
using test::PatternBytes;
using test::Session;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t{64} << 20;
constexpr int kRandomKills = 10;      // at random moments of the whole run
constexpr int kCopyKills = 5;         // each while the copy is under way
constexpr int kTriesPerCopyKill = 4;  // a copy may finish between two looks
const RebuildPlan kDropFirstByte{0, true, 1, 0};

// Starts a child that rebuilds the session's file and then ends.
ChildProcess StartRebuild(Session& s) {
  return ChildProcess(
      [&s] { return RebuildMessage(RebuildFile(s.ed, kDropFirstByte)).empty() ? 0 : 1; });
}

void Reopen(Session& s, const std::string& name) {
  s.files.CloseFile(kEditedFile);
  ASSERT_TRUE(s.files.OpenBinary(name, kEditedFile));
}

// The open flags of a child's descriptor, from /proc/<pid>/fdinfo.
std::optional<int> DescriptorFlags(pid_t child, const std::string& fd) {
  std::ifstream info("/proc/" + std::to_string(child) + "/fdinfo/" + fd);
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return std::stoi(octal, nullptr, 8);
    }
  }
  return std::nullopt;
}

// The file being written in place of the edited one, as a child holds it.
struct TempFile {
  std::string path;  // /proc/<pid>/fd/<n>: readable also when it has no name
  uint64_t size = 0;
};

// A descriptor of the child open for writing on a regular file that is not
// the edited file, in the edited file's directory (the current directory of
// the session as well): "HE.tmp", a fresh name beside the file, or an unnamed
// O_TMPFILE (shown as "<dir>/#<inode> (deleted)") all look the same here.
// Descriptors the child inherited (a test runner's log, for one) are not it.
std::optional<TempFile> FindTempFile(pid_t child, const struct stat& edited,
                                     const std::string& directory) {
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
  for (const auto& entry : fs::directory_iterator(fds, ec)) {
    struct stat st = {};
    if (stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev != edited.st_dev || st.st_ino == edited.st_ino) continue;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!target.starts_with(directory + "/")) continue;
    const auto flags = DescriptorFlags(child, entry.path().filename().string());
    if (!flags || (*flags & O_ACCMODE) == O_RDONLY) continue;
    return TempFile{entry.path().string(), static_cast<uint64_t>(st.st_size)};
  }
  return std::nullopt;
}

// The old and the new content are files beside the edited one, made once:
// a fresh copy is then the kernel's work and a comparison cmp's, not the
// test's own over 64 MiB strings, which were slow under the sanitizers and
// made every fork copy the parent's memory.
constexpr char kOldName[] = "old.bin";
constexpr char kNew[] = "new.bin";
constexpr size_t kBlock = size_t{1} << 20;

// The pattern's bytes from `first` up to kFileSize, written to `path` a MiB
// at a time: the pattern repeats every 256 bytes, so one MiB of it serves
// every write.
void WritePattern(const std::string& path, size_t first) {
  const std::string block = PatternBytes(first + kBlock).substr(first);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t at = first; at < kFileSize; at += kBlock)
    out.write(block.data(), static_cast<std::streamsize>(std::min(kBlock, kFileSize - at)));
  ASSERT_TRUE(out.good()) << path;
}

// Whether two files hold the same bytes, as cmp finds.
bool SameBytes(const std::string& a, const std::string& b) {
  const char* argv[] = {"cmp", "-s", a.c_str(), b.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cmp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint64_t SizeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Some of the new content is there, not all: begun, and either shorter or
// not yet the new bytes (a file sized ahead of its copy).
bool PartlyWritten(const TempFile& temp) {
  const uint64_t rebuilt = kFileSize - 1;
  if (temp.size == 0 || temp.size > rebuilt) return false;
  return temp.size < rebuilt || !SameBytes(temp.path, kNew);
}

class KilledRebuild {
 public:
  explicit KilledRebuild(Session& s) : s_(s), directory_(fs::canonical(s.dir.path()).string()) {}

  // Starts a rebuild of a fresh copy of the old content. A name that a kill
  // left with the old content (compared byte for byte) is that copy already:
  // the rebuild never writes into the file it replaces, and copying the same
  // 64 MiB over it again only cost time.
  ChildProcess Start() {
    if (!holds_old_) fs::copy_file(kOldName, "big.bin", fs::copy_options::overwrite_existing);
    holds_old_ = false;
    Reopen(s_, "big.bin");
    stat("big.bin", &edited_);
    return StartRebuild(s_);
  }

  // Stops the child, notes whether it was inside the copy, kills it, and
  // checks the name holds the old or the new content.
  bool StopAndKill(ChildProcess& child, const std::string& when) {
    kill(child.pid(), SIGSTOP);
    child.Wait(WUNTRACED);
    const auto temp = FindTempFile(child.pid(), edited_, directory_);
    const bool in_copy = temp && PartlyWritten(*temp);
    kill(child.pid(), SIGKILL);
    child.Wait();
    const bool is_old = SameBytes("big.bin", kOldName);
    const bool is_new = !is_old && SameBytes("big.bin", kNew);
    holds_old_ = is_old;
    EXPECT_TRUE(is_old || is_new) << when << ": " << SizeOf("big.bin")
                                  << " bytes of neither content";
    if (in_copy) {
      EXPECT_TRUE(is_old) << when << ": the name changed before the copy was done";
    }
    old_seen += is_old;
    new_seen += is_new;
    return in_copy;
  }

  // Waits until the child's temporary file holds at least `bytes`, short of
  // the whole; false when the copy was over (or never seen) first.
  bool WaitIntoCopy(ChildProcess& child, uint64_t bytes) {
    for (;;) {
      const auto temp = FindTempFile(child.pid(), edited_, directory_);
      if (temp && temp->size >= bytes) return temp->size < kFileSize - 1;
      if (child.Ended()) return false;
      sched_yield();
    }
  }

  int old_seen = 0, new_seen = 0;

 private:
  Session& s_;
  const std::string directory_;  // as the kernel names it, symbolic links resolved
  struct stat edited_ = {};
  bool holds_old_ = false;  // the name holds the old content, as last compared
};

TEST(RebuildCrashTest, AKilledRebuildLeavesTheOldOrTheNewContent) {
  Session s;
  WritePattern(kOldName, 0);
  WritePattern(kNew, 1);  // the old content without its first byte
  fs::copy_file(kOldName, "big.bin");
  s.Start("big.bin");

  // How long one whole rebuild takes here, to spread the kills over it.
  const auto start = Clock::now();
  ChildProcess whole = StartRebuild(s);
  ASSERT_TRUE(whole.started());
  const int status = whole.Wait();
  const auto duration = Clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(SameBytes("big.bin", kNew));

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  KilledRebuild run(s);

  // Up to twice as long again: a killed run may leave a large stale temporary
  // file that the next run removes first, and some kills must come after the rename.
  const int64_t whole_us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  std::uniform_int_distribution<int64_t> moment(0, 3 * whole_us);
  int random_kills_in_copy = 0;
  for (int kill_number = 0; kill_number < kRandomKills; ++kill_number) {
    const int64_t delay = moment(random);
    ChildProcess child = run.Start();
    ASSERT_TRUE(child.started());
    usleep(static_cast<useconds_t>(delay));
    random_kills_in_copy += run.StopAndKill(
        child, "seed " + std::to_string(seed) + ", killed after " + std::to_string(delay) + " us");
  }

  // Kills aimed into the copy, each at a random share of the new content.
  std::uniform_int_distribution<uint64_t> share(1, kFileSize - 2);
  int copy_kills = 0, tries = 0;
  while (copy_kills < kCopyKills && tries < kCopyKills * kTriesPerCopyKill) {
    ++tries;
    const uint64_t bytes = share(random);
    ChildProcess child = run.Start();
    ASSERT_TRUE(child.started());
    const bool into_copy = run.WaitIntoCopy(child, bytes);
    const std::string when = "seed " + std::to_string(seed) + ", stopped after " +
                             std::to_string(bytes) + " bytes of the copy";
    if (!into_copy) {
      child.Wait();
      EXPECT_TRUE(SameBytes("big.bin", kNew)) << when << ": a whole run left other content";
      continue;
    }
    copy_kills += run.StopAndKill(child, when);
  }
  EXPECT_EQ(copy_kills, kCopyKills) << "kills that landed while the temporary file was partly "
                                       "written, in "
                                    << tries << " tries (seed " << seed << ")";

  std::cout << "rebuild of " << (kFileSize >> 20) << " MiB took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
            << " ms; killed " << kRandomKills << " times at random moments ("
            << random_kills_in_copy << " inside the copy) and " << copy_kills
            << " times inside the copy in " << tries << " tries: old content " << run.old_seen
            << ", new content " << run.new_seen << " (seed " << seed << ")\n";
}

}  // namespace
}  // namespace he
