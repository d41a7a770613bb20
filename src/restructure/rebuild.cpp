// The rebuild writes the whole new content to "HE.tmp", flushes it, and only
// then renames it over the file: the file's name never holds a half-written
// file, whatever fails and whenever the process dies. Data moves in the kernel
// (copy_file_range) where it can, holes stay holes, and memory stays at one
// block whatever the file's size.
#include "editor/rebuild.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "files/file_layer.h"
#include "terminal/safe_point.h"

namespace he {

namespace {

constexpr uint64_t kMaxLength = INT64_MAX;
constexpr size_t kBlockSize = size_t{1} << 20;     // read/write fallback buffer
constexpr size_t kKernelChunk = size_t{32} << 20;  // one copy_file_range call
constexpr uint64_t kWritebackRun = uint64_t{32} << 20;
constexpr mode_t kModeBits = 07777;
constexpr mode_t kCreateBits = 0777;
constexpr int kBesideAttempts = 100;

// Every message must fit the status area (row 40, columns 26 to 80).
constexpr size_t kMessageWidth = 55;
constexpr std::string_view kFailed = " mislukt (";
constexpr std::string_view kUnchanged = "): niets veranderd";

constexpr std::string_view kNoFileOpen = "Geen bestand geopend: niets veranderd";
constexpr std::string_view kOpenedReadOnly = "Bestand is alleen-lezen: niets veranderd";
constexpr std::string_view kNotRegular = "Geen gewoon bestand: niets veranderd";
constexpr std::string_view kNameMoved = "Naam wijst niet meer naar het bestand: niets veranderd";
constexpr std::string_view kTooLarge = "Nieuwe lengte te groot: niets veranderd";
constexpr std::string_view kNotReopened = "Bestand herbouwd, niet heropend (";

enum class Stage { kCreateTemp, kRead, kWrite, kCopy, kKeepMode, kFlush, kReplace, kCopyBeside };

struct StageText {
  Stage stage;
  std::string_view text;
};

constexpr StageText kStageTexts[] = {
    {Stage::kCreateTemp, "HE.tmp maken"}, {Stage::kRead, "Lezen bestand"},
    {Stage::kWrite, "Schrijven"},         {Stage::kCopy, "Kopie maken"},
    {Stage::kKeepMode, "Rechten zetten"}, {Stage::kFlush, "Opslaan"},
    {Stage::kReplace, "Vervangen"},       {Stage::kCopyBeside, "Tweede kopie"},
};

constexpr bool MessagesFit() {
  for (const StageText& s : kStageTexts)
    if (s.text.size() + kFailed.size() + kMaxReasonLength + kUnchanged.size() > kMessageWidth)
      return false;
  return kNotReopened.size() + kMaxReasonLength + 1 <= kMessageWidth;
}
static_assert(MessagesFit(), "a failure message must fit the status area");

struct Failure {
  Stage stage;
  int error;
};
using Outcome = std::optional<Failure>;  // empty: the step succeeded

std::string FailureMessage(const Failure& failure) {
  std::string_view stage;
  for (const StageText& s : kStageTexts)
    if (s.stage == failure.stage) stage = s.text;
  return std::string(stage) + std::string(kFailed) + ReasonText(failure.error) +
         std::string(kUnchanged);
}

const FileLayer& Sys() {
  return ActiveFileLayer();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Where the new content goes: one run of old bytes placed at an offset.
struct Piece {
  uint64_t from = 0;
  uint64_t length = 0;
  uint64_t to = 0;
};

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
  return layout;
}

class OwnedFd {
 public:
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(-1); }
  void Reset(int fd) {
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A file this rebuild created; removed again unless it took the file's name.
struct TempFile {
  std::string name;
  OwnedFd fd;
  struct stat st {};
  bool exists = false;

  void Remove() {
    struct stat now {};
    if (exists && Sys().lstat(name.c_str(), &now) == 0 && SameFile(now, st))
      Sys().unlink(name.c_str());
    exists = false;
  }
};

Outcome CreateExclusive(TempFile& temp, const std::string& name, mode_t mode, Stage stage) {
  const int fd = Sys().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Failure{stage, errno};
  temp.name = name;
  temp.fd.Reset(fd);
  temp.exists = true;
  if (Sys().fstat(fd, &temp.st) != 0) return Failure{stage, errno};
  return std::nullopt;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh name in the file's own directory, so that the rename stays on one
// file system.
Outcome CreateBeside(TempFile& temp, const std::string& target, mode_t mode, Stage stage) {
  const std::string stem = DirectoryOf(target) + "/.HE.tmp-" + std::to_string(getpid()) + "-";
  Outcome result = Failure{stage, EEXIST};
  for (int n = 0; n < kBesideAttempts && result && result->error == EEXIST; ++n)
    result = CreateExclusive(temp, stem + std::to_string(n), mode, stage);
  return result;
}

bool KernelCopyUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

Stage StageOfCopyError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? Stage::kWrite : Stage::kCopy;
}

// Starts writing the copy to storage in runs of kWritebackRun while the copy
// goes on, waiting for the run before, so that the disk works alongside and
// the final flush finds little left to do. Only a hint: errors surface there.
class Writeback {
 public:
  void Copied(int fd, uint64_t offset, uint64_t length) {
    if (fd != fd_ || offset != start_ + length_) Issue();
    if (length_ == 0) fd_ = fd, start_ = offset;
    length_ += length;
    if (length_ >= kWritebackRun) Issue();
  }

 private:
  void Issue() {
    if (length_ == 0) return;
    sync_file_range(fd_, static_cast<off_t>(start_), static_cast<off_t>(length_),
                    SYNC_FILE_RANGE_WRITE);
    if (issued_length_ > 0)
      sync_file_range(
          issued_fd_, static_cast<off_t>(issued_start_), static_cast<off_t>(issued_length_),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    issued_fd_ = fd_, issued_start_ = start_, issued_length_ = length_;
    length_ = 0;
  }

  int fd_ = -1, issued_fd_ = -1;
  uint64_t start_ = 0, length_ = 0;
  uint64_t issued_start_ = 0, issued_length_ = 0;
};

// Moves runs of bytes from one descriptor to another at given offsets.
class Copier {
 public:
  // Copies only the data regions of the source: its holes stay unwritten.
  Outcome Copy(int src, const Piece& piece, int dst) {
    const uint64_t end = piece.from + piece.length;
    uint64_t pos = piece.from;
    while (pos < end) {
      uint64_t data = pos, hole = end;
      if (!FindData(src, pos, end, data, hole)) break;  // only a hole is left
      if (Outcome failed = CopyDense(src, data, dst, piece.to + (data - piece.from), hole - data))
        return failed;
      pos = hole;
    }
    return std::nullopt;
  }

 private:
  // The next data region in [pos, end); false when there is none. A file
  // system that cannot tell reports everything as data.
  static bool FindData(int src, uint64_t pos, uint64_t end, uint64_t& data, uint64_t& hole) {
    const off_t found = Sys().lseek(src, static_cast<off_t>(pos), SEEK_DATA);
    if (found < 0) return errno != ENXIO;
    if (static_cast<uint64_t>(found) >= end) return false;
    data = static_cast<uint64_t>(found);
    const off_t gap = Sys().lseek(src, found, SEEK_HOLE);
    hole = gap < 0 ? end : std::min<uint64_t>(static_cast<uint64_t>(gap), end);
    return true;
  }

  Outcome CopyDense(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    while (length > 0 && in_kernel_) {
      off_t in = static_cast<off_t>(from), out = static_cast<off_t>(to);
      const ssize_t n =
          Sys().copy_file_range(src, &in, dst, &out, std::min<uint64_t>(length, kKernelChunk), 0);
      if (n > 0) {
        writeback_.Copied(dst, to, static_cast<uint64_t>(n));
        from += static_cast<uint64_t>(n), to += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
      } else if (n == 0 || KernelCopyUnsupported(errno)) {
        in_kernel_ = false;  // the buffered copy finds out whether the source ended
      } else if (errno != EINTR) {
        return Failure{StageOfCopyError(errno), errno};
      }
    }
    return length > 0 ? CopyThroughBuffer(src, from, dst, to, length) : std::nullopt;
  }

  Outcome CopyThroughBuffer(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    buffer_.resize(kBlockSize);
    while (length > 0) {
      const size_t block = static_cast<size_t>(std::min<uint64_t>(length, kBlockSize));
      if (Outcome failed = ReadFully(src, from, block)) return failed;
      if (Outcome failed = WriteFully(dst, to, block)) return failed;
      writeback_.Copied(dst, to, block);
      from += block, to += block, length -= block;
    }
    return std::nullopt;
  }

  Outcome ReadFully(int fd, uint64_t offset, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n =
          Sys().pread(fd, buffer_.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure{Stage::kRead, errno};
      if (n == 0) return Failure{Stage::kRead, ENODATA};  // the file got shorter meanwhile
      done += static_cast<size_t>(n);
    }
    return std::nullopt;
  }

  Outcome WriteFully(int fd, uint64_t offset, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n =
          Sys().pwrite(fd, buffer_.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failure{Stage::kWrite, n < 0 ? errno : ENOSPC};
      done += static_cast<size_t>(n);
    }
    return std::nullopt;
  }

  bool in_kernel_ = true;
  std::vector<char> buffer_;
  Writeback writeback_;
};

// Sets the length (zeros past the data stay holes), the old owner and mode, and
// makes the content durable.
Outcome Finish(int fd, uint64_t length, const struct stat& old) {
  if (Sys().ftruncate(fd, static_cast<off_t>(length)) != 0) return Failure{Stage::kWrite, errno};
  // The owner first: a change of owner clears the set-id bits fchmod restores.
  if (Sys().fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
    return Failure{Stage::kKeepMode, errno};
  if (Sys().fchmod(fd, old.st_mode & kModeBits) != 0) return Failure{Stage::kKeepMode, errno};
  if (Sys().fdatasync(fd) != 0) return Failure{Stage::kFlush, errno};
  return std::nullopt;
}

void SyncDirectory(const std::string& directory) {
  const int fd = Sys().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  Sys().fsync(fd);  // the rename is done either way; this only makes it durable sooner
  Sys().close(fd);
}

// A file-size limit would kill the process mid-copy; ignored, it turns into
// EFBIG and a clean roll-back.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    restore_ = sigaction(SIGXFSZ, &ignore, &old_) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (restore_) sigaction(SIGXFSZ, &old_, nullptr);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction old_ {};
  bool restore_ = false;
};

class Rebuild {
 public:
  Rebuild(Editor& ed, const RebuildPlan& plan) : ed_(ed), plan_(plan) {}

  std::string Run() {
    if (std::optional<std::string> refusal = CheckSource()) return *refusal;
    const std::optional<Layout> layout = PlanLayout(plan_, static_cast<uint64_t>(old_.st_size));
    if (!layout) return std::string(kTooLarge);
    Outcome failed = BuildTemp(*layout);
    if (!failed) failed = Replace(*layout);
    temp_.Remove();
    beside_.Remove();
    if (failed) return FailureMessage(*failed);
    SyncDirectory(DirectoryOf(target_));
    return Reopen();
  }

 private:
  // Only an open, writable, regular file whose name still leads to it.
  std::optional<std::string> CheckSource() {
    if (!ed_.files.IsOpen(kEditedFile)) return std::string(kNoFileOpen);
    if (ed_.files.Mode(kEditedFile) != OpenMode::kReadWrite) return std::string(kOpenedReadOnly);
    source_ = ed_.files.Descriptor(kEditedFile);
    if (Sys().fstat(source_, &old_) != 0) return FailureMessage({Stage::kRead, errno});
    if (!S_ISREG(old_.st_mode)) return std::string(kNotRegular);
    // A link keeps being a link: the new content replaces the file it leads to.
    char* real = realpath(ed_.FileName.c_str(), nullptr);
    if (real == nullptr) return std::string(kNameMoved);
    target_ = real;
    free(real);
    struct stat named {};
    if (Sys().stat(target_.c_str(), &named) != 0 || !SameFile(named, old_))
      return std::string(kNameMoved);
    return std::nullopt;
  }

  Outcome BuildTemp(const Layout& layout) {
    const mode_t mode = old_.st_mode & kCreateBits;
    struct stat here {};
    // Removing a stale "HE.tmp" must never remove the edited file itself.
    if (Sys().stat(kTempFileName, &here) == 0 && SameFile(here, old_)) {
      if (Outcome failed = CreateBeside(temp_, target_, mode, Stage::kCreateTemp)) return failed;
    } else {
      Sys().unlink(kTempFileName);
      if (Outcome failed = CreateExclusive(temp_, kTempFileName, mode, Stage::kCreateTemp))
        return failed;
    }
    for (const Piece& piece : layout.pieces)
      if (Outcome failed = copier_.Copy(source_, piece, temp_.fd.get())) return failed;
    return Finish(temp_.fd.get(), layout.new_length, old_);
  }

  Outcome Replace(const Layout& layout) {
    if (Sys().rename(temp_.name.c_str(), target_.c_str()) == 0) {
      temp_.exists = false;
      return std::nullopt;
    }
    if (errno != EXDEV) return Failure{Stage::kReplace, errno};
    // "HE.tmp" lies on another file system: copy it beside the file first.
    if (Outcome failed =
            CreateBeside(beside_, target_, old_.st_mode & kCreateBits, Stage::kCopyBeside))
      return failed;
    const Piece whole{0, layout.new_length, 0};
    if (Outcome failed = copier_.Copy(temp_.fd.get(), whole, beside_.fd.get())) return failed;
    if (Outcome failed = Finish(beside_.fd.get(), layout.new_length, old_)) return failed;
    if (Sys().rename(beside_.name.c_str(), target_.c_str()) != 0)
      return Failure{Stage::kReplace, errno};
    beside_.exists = false;
    return std::nullopt;
  }

  std::string Reopen() {
    temp_.fd.Reset(-1);
    beside_.fd.Reset(-1);
    ed_.files.CloseFile(kEditedFile);
    if (ed_.files.OpenBinary(ed_.FileName, kEditedFile)) return "";
    return std::string(kNotReopened) + ReasonText(ed_.files.LastError()) + ")";
  }

  Editor& ed_;
  const RebuildPlan plan_;
  int source_ = -1;
  struct stat old_ {};
  std::string target_;
  Copier copier_;
  TempFile temp_;
  TempFile beside_;
};

}  // namespace

std::string RebuildFile(Editor& ed, const RebuildPlan& plan) {
  const DeferTermination defer;  // a signal waits until the file is whole again
  const FileSizeSignalIgnored size_signal;
  return Rebuild(ed, plan).Run();
}

}  // namespace he
