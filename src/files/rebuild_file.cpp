// The rebuild fills a new file in the edited file's own directory
// (files/private_file.h), gives it the old file's bytes (files/rebuild_copy.h)
// and its owner, mode, ACLs and extended attributes (files/carry_metadata.h),
// makes it durable, checks that nobody changed or replaced the file meanwhile,
// names it and renames it over the file; the old file's last close runs in
// the background (files/background_close.h).
#include "files/rebuild_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "files/background_close.h"
#include "files/carry_metadata.h"
#include "files/file_layer.h"
#include "files/owned_fd.h"
#include "files/private_file.h"
#include "files/rebuild_copy.h"
#include "files/termination_guard.h"

namespace he {

namespace {

constexpr uint64_t kMaxLength = INT64_MAX;

const FileLayer& Sys() {
  return ActiveFileLayer();
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Nobody wrote to the file, resized it or changed its attributes since `then`.
bool Untouched(const struct stat& now, const struct stat& then) {
  return now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) &&
         SameTime(now.st_ctim, then.st_ctim);
}

// The file is the one that was read, as long and as old as it was then.
bool AsRead(const struct stat& st, const FileStamp& read) {
  return st.st_dev == read.device && st.st_ino == read.inode &&
         static_cast<uint64_t>(st.st_size) == read.length &&
         st.st_mtim.tv_sec == read.changed_seconds &&
         st.st_mtim.tv_nsec == read.changed_nanoseconds;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Layout {
  std::vector<Piece> pieces;  // disjoint in the new file
  uint64_t new_length = 0;
};

// Turns the plan into disjoint runs of old bytes; everything else is zeros.
std::optional<Layout> PlanLayout(const RebuildPlan& plan, uint64_t old_length) {
  const uint64_t tail_length =
      plan.has_tail && plan.tail_source < old_length ? old_length - plan.tail_source : 0;
  if (plan.head_length > kMaxLength || plan.tail_target > kMaxLength - tail_length)
    return std::nullopt;
  if (plan.inserted && plan.inserted->to > kMaxLength - plan.inserted->length) return std::nullopt;
  const uint64_t tail_end = plan.tail_target + tail_length;
  const bool tail = tail_length > 0;
  const uint64_t head_end = tail ? std::min(plan.head_length, plan.tail_target) : plan.head_length;

  Layout layout;
  layout.new_length = std::max(plan.head_length, tail ? tail_end : 0);
  layout.pieces.push_back({0, std::min(head_end, old_length), 0});
  if (tail) layout.pieces.push_back({plan.tail_source, tail_length, plan.tail_target});
  // A head that reaches past the tail keeps its own bytes there.
  if (tail && plan.head_length > tail_end && old_length > tail_end)
    layout.pieces.push_back(
        {tail_end, std::min(plan.head_length, old_length) - tail_end, tail_end});
  if (const auto& run = plan.inserted; run && run->length > 0) {
    layout.pieces.push_back({run->from, run->length, run->to, run->fd});
    layout.new_length = std::max(layout.new_length, run->to + run->length);
  }
  return layout;
}

// Makes the rename durable; the errno when it may not be. The rename is done
// either way: the file holds the new content, which a crash could undo.
int SyncDirectory(const std::string& directory) {
  OwnedFd fd(Retried(Sys().open, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  return Sys().fsync(fd.get()) == 0 ? 0 : errno;
}

// ---- The rebuild ------------------------------------------------------------

// Only a name that leads nowhere was moved; a path too long to resolve, or
// one the user may not search, says so.
FileStep ResolveFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? FileStep::kReplaced : FileStep::kResolve;
}

class Rebuild {
 public:
  Rebuild(FileTable& files, int number, const std::string& name, const RebuildPlan& plan)
      : files_(files), number_(number), name_(name), plan_(plan) {}

  FileOutcome Run() {
    if (FileOutcome refused = CheckSource(); !refused) return refused;
    const std::optional<Layout> layout = PlanLayout(plan_, static_cast<uint64_t>(old_.st_size));
    if (!layout) return FileFailure(FileStep::kTooLarge, 0, target_);
    PrivateFile fresh(DirectoryOf(target_), BaseNameOf(target_));
    if (FileOutcome failed = Fill(fresh, *layout); !failed) return failed;
    // The short window: between the last check and the rename only the link
    // to a name made beforehand (none where the file was named from the
    // start). Signals wait until it is over; a kill -9 in it leaves the whole
    // new content under ".<name>.he-XXXXXX" beside the file, which is as it was.
    fresh.PrepareName();
    if (FileOutcome refused = CheckUnchanged(); !refused) return refused;
    if (FileOutcome failed = fresh.GiveName(); !failed) return failed;
    if (FileOutcome failed = fresh.TakeName(target_); !failed) return failed;
    const int unsynced = SyncDirectory(DirectoryOf(target_));
    fresh.Close();
    if (FileOutcome failed = Reopen(); !failed) return failed;
    if (unsynced != 0) return FileFailure(FileStep::kNotDurable, unsynced, DirectoryOf(target_));
    return {};
  }

 private:
  // Only an open, writable, regular file whose name still leads to it.
  FileOutcome CheckSource() {
    if (!files_.IsOpen(number_)) return FileFailure(FileStep::kNotOpen, 0, name_);
    if (files_.Mode(number_) != OpenMode::kReadWrite)
      return FileFailure(FileStep::kReadOnly, 0, name_);
    source_ = files_.Descriptor(number_);
    if (Sys().fstat(source_, &old_) != 0) return FileFailure(FileStep::kRead, errno, name_);
    if (!S_ISREG(old_.st_mode)) return FileFailure(FileStep::kNotRegular, 0, name_);
    // A link keeps being a link: the new content replaces the file it leads to.
    char* real = Sys().realpath(name_.c_str(), nullptr);
    if (real == nullptr) return FileFailure(ResolveFailure(errno), errno, name_);
    target_ = real;
    free(real);
    if (FileOutcome moved = CheckName(); !moved) return moved;
    if (plan_.read_as && !AsRead(old_, *plan_.read_as))
      return FileFailure(FileStep::kChanged, 0, target_);
    return {};
  }

  FileOutcome Fill(PrivateFile& fresh, const Layout& layout) {
    if (FileOutcome failed = fresh.Create(); !failed) return failed;
    if (FileOutcome failed = CarryFlagsOfAnEmptyFile(source_, fresh.fd(), target_); !failed)
      return failed;
    if (FileOutcome failed = CopyPieces(source_, layout.pieces, fresh.fd(), target_); !failed)
      return failed;
    if (Retried(Sys().ftruncate, fresh.fd(), static_cast<off_t>(layout.new_length)) != 0)
      return FileFailure(FileStep::kWrite, errno, target_);
    if (FileOutcome failed = CarryMetadata(source_, fresh.fd(), old_, target_); !failed)
      return failed;
    // fsync, not fdatasync: the owner and mode must be as durable as the bytes.
    if (Sys().fsync(fresh.fd()) != 0) return FileFailure(FileStep::kFlush, errno, target_);
    return {};
  }

  // The real path still leads to the open file; a failure to look is no move.
  FileOutcome CheckName() {
    struct stat named = {};
    if (Sys().lstat(target_.c_str(), &named) != 0)
      return FileFailure(ResolveFailure(errno), errno, target_);
    if (!SameFile(named, old_)) return FileFailure(FileStep::kReplaced, 0, target_);
    return {};
  }

  // Right before the rename: the name still leads to the open file, and
  // nobody wrote to it, resized it or changed its attributes since the start.
  FileOutcome CheckUnchanged() {
    // The name first: a file renamed over it also changes the old one's ctime.
    if (FileOutcome moved = CheckName(); !moved) return moved;
    struct stat now = {};
    if (Sys().fstat(source_, &now) != 0) return FileFailure(FileStep::kRead, errno, target_);
    if (!Untouched(now, old_)) return FileFailure(FileStep::kChanged, 0, target_);
    return {};
  }

  // The old file's descriptor is handed on (a duplicate) to be closed in the
  // background; the table's own close is then cheap.
  FileOutcome Reopen() {
    OwnedFd old(Sys().dup(files_.Descriptor(number_)));
    files_.CloseFile(number_);
    ReleaseInBackground(old.Release());
    const FileOutcome reopened = files_.OpenBinary(name_, number_);
    if (!reopened) return FileFailure(FileStep::kReopen, reopened.error().error, name_);
    if (files_.Mode(number_) != OpenMode::kReadWrite)
      return FileFailure(FileStep::kReopenedReadOnly, files_.ReadWriteRefusal(number_), name_);
    return {};
  }

  FileTable& files_;
  const int number_;
  const std::string name_;
  const RebuildPlan plan_;
  int source_ = -1;
  struct stat old_ = {};
  std::string target_;
};

}  // namespace

FileOutcome RebuildFile(FileTable& files, int number, const std::string& name,
                        const RebuildPlan& plan) {
  const TerminationGuard defer;  // a signal waits until the file is whole again
  return Rebuild(files, number, name, plan).Run();
}

}  // namespace he
