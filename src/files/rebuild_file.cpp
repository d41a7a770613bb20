// The rebuild fills a new file in the edited file's own directory, unnamed
// (O_TMPFILE) where the file system can, otherwise under a fresh name only this
// rebuild uses, with no access for anyone else while it is filled. It gives it
// the old file's owner, mode, ACLs and extended attributes, makes it durable,
// checks that nobody changed or replaced the file meanwhile, names it and
// renames it over the file. Data moves in the kernel (copy_file_range) where it
// can, holes stay holes, and memory stays at one block whatever the size.
#include "files/rebuild_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "files/aligned_reader.h"
#include "files/file_layer.h"
#include "files/helper_thread.h"
#include "files/owned_fd.h"
#include "files/termination_guard.h"

namespace he {

namespace {

constexpr uint64_t kMaxLength = INT64_MAX;
constexpr size_t kBlockSize = size_t{1} << 20;     // read/write fallback buffer
constexpr size_t kKernelChunk = size_t{32} << 20;  // one copy_file_range call
constexpr uint64_t kWritebackRun = uint64_t{32} << 20;
constexpr mode_t kModeBits = 07777;
constexpr mode_t kPrivateMode = 0600;  // nobody else may look while it is filled
constexpr int kNameAttempts = 100;
constexpr size_t kUniqueLength = 6;
constexpr size_t kMaxStemLength = 200;  // keeps ".<stem>.he-XXXXXX" within NAME_MAX
constexpr std::string_view kUniqueAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr const char* kAccessAcl = "system.posix_acl_access";

const FileLayer& Sys() {
  return ActiveFileLayer();
}

FileError Fail(FileStep step, int error, const std::string& path) {
  return FileError{step, error, path};
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Where the new content goes: one run of old bytes placed at an offset.
struct Piece {
  uint64_t from = 0;
  uint64_t length = 0;
  uint64_t to = 0;
  int fd = -1;  // another file's bytes (an inserted run); -1 for the old file's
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

// ---- The copy ---------------------------------------------------------------

bool KernelCopyUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

FileStep StepOfCopyError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? FileStep::kWrite : FileStep::kCopy;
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
    Sys().sync_file_range(fd_, static_cast<off_t>(start_), static_cast<off_t>(length_),
                          SYNC_FILE_RANGE_WRITE);
    if (issued_length_ > 0)
      Sys().sync_file_range(
          issued_fd_, static_cast<off_t>(issued_start_), static_cast<off_t>(issued_length_),
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    issued_fd_ = fd_, issued_start_ = start_, issued_length_ = length_;
    length_ = 0;
  }

  int fd_ = -1, issued_fd_ = -1;
  uint64_t start_ = 0, length_ = 0;
  uint64_t issued_start_ = 0, issued_length_ = 0;
};

// The memory page of this machine; the usual one when it cannot be told.
size_t PageSize() {
  const long page = Sys().sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : AlignedReadArea::kPage;
}

// Where within a page the buffer for a copy from `from` to `to` sits: as
// `from` does, so that the read out of the page cache runs at full speed;
// but when that puts the write's destination a little ahead of the buffer
// within a page (an insert moves the tail up by a few bytes), the copy into
// the page cache stalls the same way (its loads seem to hit its own recent
// stores: 4K aliasing), and runs almost twice as long. Half a page further
// on keeps both copies clear of it.
uint64_t BufferPlace(uint64_t from, uint64_t to) {
  const uint64_t ahead = (to - from) % AlignedReadArea::kPage;
  return ahead > 0 && ahead < AlignedReadArea::kPage / 2 ? from + AlignedReadArea::kPage / 2 : from;
}

// Moves runs of bytes from one descriptor to another at given offsets.
class Copier {
 public:
  explicit Copier(const std::string& path) : path_(path) {}

  // Copies only the data regions of the source: its holes stay unwritten.
  FileOutcome Copy(int src, const Piece& piece, int dst) {
    const uint64_t end = piece.from + piece.length;
    uint64_t pos = piece.from;
    while (pos < end) {
      uint64_t data = pos, hole = end;
      if (!FindData(src, pos, end, data, hole)) break;  // only a hole is left
      if (FileOutcome failed =
              CopyDense(src, data, dst, piece.to + (data - piece.from), hole - data);
          !failed)
        return failed;
      pos = hole;
    }
    return {};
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

  // The kernel copy only where source and target lie alike within a page: there
  // a file system may share or clone whole blocks. Shifted by a few bytes it
  // only splices page by page, slower than the aligned buffered copy.
  FileOutcome CopyDense(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    const size_t page = PageSize();
    const bool aligned = from % page == to % page;
    while (length > 0 && in_kernel_ && aligned) {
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
        return Fail(StepOfCopyError(errno), errno, path_);
      }
    }
    return length > 0 ? CopyThroughBuffer(src, from, dst, to, length) : FileOutcome{};
  }

  // Each read lands at the same offset within a memory page as it has within
  // the file, so that the kernel copies whole pages (several times faster),
  // and every read after the first ends on a page boundary.
  FileOutcome CopyThroughBuffer(int src, uint64_t from, int dst, uint64_t to, uint64_t length) {
    if (!buffer_) {
      try {
        buffer_.emplace(kBlockSize, 0);
      } catch (const std::bad_alloc&) {
        return Fail(FileStep::kCopy, ENOMEM, path_);
      }
    }
    Sys().fadvise(src, static_cast<off_t>(from), static_cast<off_t>(length), POSIX_FADV_SEQUENTIAL);
    while (length > 0) {
      const size_t lead = static_cast<size_t>(from % AlignedReadArea::kPage);
      const size_t block = static_cast<size_t>(std::min<uint64_t>(length, kBlockSize - lead));
      char* area = reinterpret_cast<char*>(buffer_->DestinationFor(BufferPlace(from, to)));
      if (FileOutcome failed = ReadBlock(src, from, area, block); !failed) return failed;
      if (FileOutcome failed = WriteBlock(dst, to, area, block); !failed) return failed;
      writeback_.Copied(dst, to, block);
      from += block, to += block, length -= block;
    }
    return {};
  }

  FileOutcome ReadBlock(int fd, uint64_t offset, char* area, size_t size) {
    size_t done = 0;
    if (const int error = ReadFully(fd, area, size, offset, done); error != 0)
      return Fail(FileStep::kRead, error, path_);
    if (done < size)
      return Fail(FileStep::kRead, ENODATA, path_);  // the file got shorter meanwhile
    return {};
  }

  FileOutcome WriteBlock(int fd, uint64_t offset, const char* area, size_t size) {
    size_t done = 0;
    if (const int error = WriteFully(fd, area, size, offset, done); error != 0)
      return Fail(FileStep::kWrite, error, path_);
    return {};
  }

  const std::string& path_;
  bool in_kernel_ = true;
  std::optional<AlignedReadArea> buffer_;
  Writeback writeback_;
};

// ---- Inode flags --------------------------------------------------------------

// The flags of chattr that an owner may carry and that say how the file is to
// be kept: synchronous, no dump, no access time, compression, secure deletion,
// undeletable, data journalling, no tail merging, no copy on write, DAX and
// the rest a file system lets a file carry. Immutable and append-only never
// reach a rebuild (such a file opens for reading only); what the file system
// keeps by itself (extents, inline data, encryption, verity) is not carried.
constexpr unsigned kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                                   FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL |
                                   FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_TOPDIR_FL | FS_NOCOW_FL |
                                   FS_DAX_FL | FS_PROJINHERIT_FL;
// No copy on write takes effect only on a file still empty: carried first.
constexpr unsigned kFlagsOfAnEmptyFile = FS_NOCOW_FL;

// EOPNOTSUPP is ENOTSUP on Linux: one test covers both.
static_assert(EOPNOTSUPP == ENOTSUP);
bool NoFlagSupport(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL;
}

// The file's flags; none where the file system keeps none.
bool ReadFlags(int fd, unsigned& flags) {
  int value = 0;
  flags = 0;
  if (Sys().ioctl(fd, FS_IOC_GETFLAGS, &value) == 0) {
    flags = static_cast<unsigned>(value);
    return true;
  }
  return NoFlagSupport(errno);
}

// Gives `to` the flags of `from` within `mask`; refused when one cannot be
// set, or the file system drops it without a word.
FileOutcome CarryInodeFlags(int from, int to, unsigned mask, const std::string& path) {
  unsigned old_flags = 0, new_flags = 0;
  if (!ReadFlags(from, old_flags) || !ReadFlags(to, new_flags))
    return Fail(FileStep::kInodeFlags, errno, path);
  const unsigned wanted = old_flags & mask;
  const unsigned target = (new_flags & ~mask) | wanted;
  if (target == new_flags) return {};
  int value = static_cast<int>(target);
  if (Sys().ioctl(to, FS_IOC_SETFLAGS, &value) != 0)
    return Fail(FileStep::kInodeFlags, NoFlagSupport(errno) ? EOPNOTSUPP : errno, path);
  if (!ReadFlags(to, new_flags) || (new_flags & mask) != wanted)
    return Fail(FileStep::kInodeFlags, EOPNOTSUPP, path);
  return {};
}

// ---- Owner, mode, ACLs and extended attributes ------------------------------

// What a failure to carry an attribute over means, by the start of its name.
// Only a privileged process may set trusted.*; one that may not read them
// never sees them listed either.
struct AttributeRule {
  std::string_view prefix;
  FileStep step;
  bool required;
};

constexpr AttributeRule kAttributeRules[] = {
    {"system.posix_acl_", FileStep::kAttributes, true},
    {"trusted.", FileStep::kExtendedAttributes, false},
    {"", FileStep::kExtendedAttributes, true},  // user.*, security.* and any other
};

const AttributeRule& RuleFor(std::string_view name) {
  for (const AttributeRule& rule : kAttributeRules)
    if (name.starts_with(rule.prefix)) return rule;
  return kAttributeRules[std::size(kAttributeRules) - 1];
}

bool NoAttributeSupport(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP;
}

// Fills `out` by a query that is first asked for its size; retries when the
// value grew in between.
template <typename Query>
bool ReadSized(Query query, std::string& out) {
  for (;;) {
    const ssize_t size = query(nullptr, 0);
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    const ssize_t got = query(out.data(), out.size());
    if (got >= 0) return out.resize(static_cast<size_t>(got)), true;
    if (errno != ERANGE) return false;
  }
}

// The names of the file's extended attributes; none where it has no support.
bool ListAttributes(int fd, std::vector<std::string>& names) {
  std::string list;
  if (!ReadSized([fd](char* p, size_t n) { return Sys().flistxattr(fd, p, n); }, list))
    return NoAttributeSupport(errno);
  for (size_t start = 0; start < list.size();) {
    const size_t end = list.find('\0', start);
    names.push_back(list.substr(start, end - start));
    start = end == std::string::npos ? list.size() : end + 1;
  }
  return true;
}

class AttributeCarrier {
 public:
  AttributeCarrier(int from, int to, const struct stat& old, const std::string& path)
      : from_(from), to_(to), old_(old), path_(path) {}

  // The owner first (a change of owner clears set-id bits and file
  // capabilities), then the attributes, the mode last: it sets the ACL's mask
  // to the very bits the old ACL gave, so that the order cannot narrow it.
  FileOutcome Carry() {
    if (FileOutcome failed = CarryOwner(); !failed) return failed;
    if (FileOutcome failed = CarryExtendedAttributes(); !failed) return failed;
    if (FileOutcome failed = DropInheritedAcl(); !failed) return failed;
    if (Sys().fchmod(to_, old_.st_mode & kModeBits) != 0)
      return Fail(FileStep::kAttributes, errno, path_);
    // After the copy: a synchronous file would make every copied block wait.
    if (FileOutcome failed = CarryInodeFlags(from_, to_, kCarriedFlags, path_); !failed)
      return failed;
    return CheckCarried();
  }

 private:
  FileOutcome CarryOwner() {
    struct stat now = {};
    if (Sys().fstat(to_, &now) != 0) return Fail(FileStep::kOwner, errno, path_);
    if (now.st_uid == old_.st_uid && now.st_gid == old_.st_gid) return {};
    if (Sys().fchown(to_, old_.st_uid, old_.st_gid) != 0)
      return Fail(FileStep::kOwner, errno, path_);
    return {};
  }

  FileOutcome CarryExtendedAttributes() {
    std::vector<std::string> names;
    if (!ListAttributes(from_, names)) return Fail(FileStep::kExtendedAttributes, errno, path_);
    for (const std::string& name : names) {
      if (name == kAccessAcl) had_acl_ = true;
      if (FileOutcome failed = CarryAttribute(name); !failed) return failed;
    }
    return {};
  }

  FileOutcome CarryAttribute(const std::string& name) {
    const AttributeRule& rule = RuleFor(name);
    std::string value;
    const auto query = [&](char* p, size_t n) {
      return Sys().fgetxattr(from_, name.c_str(), p, n);
    };
    if (!ReadSized(query, value)) {
      if (errno == ENODATA) return {};  // removed meanwhile; the final check sees the change
      return Fail(rule.step, errno, path_);
    }
    // A value the new file already has (a security label given by policy, say)
    // needs no permission to keep.
    std::string present;
    const auto query_new = [&](char* p, size_t n) {
      return Sys().fgetxattr(to_, name.c_str(), p, n);
    };
    if (ReadSized(query_new, present) && present == value) return {};
    if (Sys().fsetxattr(to_, name.c_str(), value.data(), value.size(), 0) == 0) return {};
    if (!rule.required && (errno == EPERM || errno == EACCES)) return {};
    return Fail(rule.step, errno, path_);
  }

  // A default ACL of the directory gave the new file an ACL the old one never had.
  FileOutcome DropInheritedAcl() {
    if (had_acl_ || Sys().fremovexattr(to_, kAccessAcl) == 0) return {};
    if (errno == ENODATA || NoAttributeSupport(errno)) return {};
    return Fail(FileStep::kAttributes, errno, path_);
  }

  // The kernel drops a set-group-id bit it will not grant without a word.
  FileOutcome CheckCarried() {
    struct stat now = {};
    if (Sys().fstat(to_, &now) != 0) return Fail(FileStep::kAttributes, errno, path_);
    if (now.st_uid != old_.st_uid || now.st_gid != old_.st_gid)
      return Fail(FileStep::kOwner, EPERM, path_);
    if ((now.st_mode & kModeBits) != (old_.st_mode & kModeBits))
      return Fail(FileStep::kAttributes, EPERM, path_);
    return {};
  }

  const int from_, to_;
  const struct stat& old_;
  const std::string& path_;
  bool had_acl_ = false;
};

// ---- The new file -----------------------------------------------------------

bool TmpFileUnsupported(int error) {
  // EISDIR: a kernel that does not know O_TMPFILE sees only O_DIRECTORY.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A name no other rebuild is likely to pick at the same moment; O_EXCL and
// linkat refuse it anyway when it exists.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  uint64_t x = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(Sys().getpid()) << 32) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string suffix;
  for (size_t i = 0; i < kUniqueLength; ++i) {
    x ^= x >> 33, x *= 0xFF51AFD7ED558CCDull, x ^= x >> 29;
    suffix += kUniqueAlphabet[x % kUniqueAlphabet.size()];
  }
  return suffix;
}

// The file that becomes the rebuilt file. Whatever name it gets is its own,
// and it removes that name again unless the name was renamed over the file.
class NewFile {
 public:
  NewFile(const std::string& directory, const std::string& base)
      : directory_(directory), stem_(base.substr(0, kMaxStemLength)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { RemoveOwnName(); }

  FileOutcome Create() {
    const int fd = Sys().open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode);
    if (fd >= 0) return Adopt(fd, "");
    if (!TmpFileUnsupported(errno)) return Fail(FileStep::kTemporary, errno, directory_);
    return WithFreshName(
        [this](const std::string& name) {
          const int named = Sys().open(
              name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
          return named < 0 || !Adopt(named, name) ? -1 : 0;  // errno says why
        },
        FileStep::kTemporary);
  }

  // Makes the strings GiveName needs beforehand, so that nothing but the
  // link itself stands between the last check and the rename.
  void PrepareName() {
    if (!name_.empty()) return;
    proc_ = "/proc/self/fd/" + std::to_string(fd_.get());
    prepared_ = FreshName();
  }

  // Links an unnamed file under a fresh name of its own, just before the rename.
  FileOutcome GiveName() {
    if (!name_.empty()) return {};
    if (proc_.empty()) PrepareName();
    return WithFreshName(
        [&](const std::string& name) {
          if (Sys().linkat(AT_FDCWD, proc_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) !=
                  0 &&
              (errno != ENOENT ||  // no /proc: the privileged way
               Sys().linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0))
            return -1;
          name_ = name;
          return 0;
        },
        FileStep::kRename);
  }

  // Renames its own name over `target`; the name is then the file's.
  FileOutcome TakeName(const std::string& target) {
    if (Sys().rename(name_.c_str(), target.c_str()) != 0)
      return Fail(FileStep::kRename, errno, target);
    name_.clear();
    return {};
  }

  int fd() const { return fd_.get(); }
  void Close() { fd_.Reset(); }

 private:
  FileOutcome Adopt(int fd, const std::string& name) {
    fd_.Reset(fd);
    name_ = name;
    if (Sys().fstat(fd, &st_) != 0) return Fail(FileStep::kTemporary, errno, directory_);
    return {};
  }

  std::string FreshName() const { return directory_ + "/." + stem_ + ".he-" + UniqueSuffix(); }

  // Tries `make` on fresh names beside the file until one is free; the
  // prepared one first.
  template <typename Make>
  FileOutcome WithFreshName(Make make, FileStep step) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const std::string name = prepared_.empty() ? FreshName() : std::exchange(prepared_, "");
      if (make(name) == 0) return {};
      if (errno != EEXIST) return Fail(step, errno, name);
    }
    return Fail(step, EEXIST, directory_);
  }

  // Only a name that still leads to this very file is removed.
  void RemoveOwnName() {
    struct stat now = {};
    if (!name_.empty() && Sys().lstat(name_.c_str(), &now) == 0 && SameFile(now, st_))
      Sys().unlink(name_.c_str());
    name_.clear();
  }

  const std::string directory_;
  const std::string stem_;
  OwnedFd fd_;
  std::string name_;      // empty while unnamed
  std::string proc_;      // the unnamed file's path through /proc
  std::string prepared_;  // the fresh name the link tries first
  struct stat st_ = {};
};

void SyncDirectory(const std::string& directory) {
  OwnedFd fd(Sys().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (fd.valid()) Sys().fsync(fd.get());  // the rename is done either way: only sooner durable
}

// ---- Releasing the old file -------------------------------------------------

// The last close of the replaced file frees all its blocks, which takes half a
// second for a gigabyte on ext4: it runs on a thread of its own, off the path
// the user waits on. The new content is durable before, so a process that ends
// with a close pending loses nothing; a normal exit waits for it all the same.
std::atomic<int> g_pending_releases{0};

void ForgetReleasesInChild() {
  g_pending_releases.store(0);  // the threads that would finish them stayed in the parent
}

void ReleaseDone() {
  if (g_pending_releases.fetch_sub(1) == 1) g_pending_releases.notify_all();
}

void ReleaseInBackground(int fd) {
  if (fd < 0) return;
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    std::atexit(WaitForReleasedFiles);
    pthread_atfork(nullptr, nullptr, ForgetReleasesInChild);
  });
  const auto close_call = Sys().close;
  g_pending_releases.fetch_add(1);
  if (auto started = StartHelperThread([fd, close_call] {
        close_call(fd);
        ReleaseDone();
      })) {
    started->detach();
  } else {
    close_call(fd);
    ReleaseDone();
  }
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
    if (!layout) return Fail(FileStep::kTooLarge, 0, target_);
    NewFile fresh(DirectoryOf(target_), BaseNameOf(target_));
    if (FileOutcome failed = Fill(fresh, *layout); !failed) return failed;
    // The short window: between the last check and the rename only the link
    // to a name made beforehand (none where the file was named from the
    // start). Signals wait until it is over; a kill -9 in it leaves the whole
    // new content under ".<name>.he-XXXXXX" beside the file, which is as it was.
    fresh.PrepareName();
    if (FileOutcome refused = CheckUnchanged(); !refused) return refused;
    if (FileOutcome failed = fresh.GiveName(); !failed) return failed;
    if (FileOutcome failed = fresh.TakeName(target_); !failed) return failed;
    SyncDirectory(DirectoryOf(target_));
    fresh.Close();
    return Reopen();
  }

 private:
  // Only an open, writable, regular file whose name still leads to it.
  FileOutcome CheckSource() {
    if (!files_.IsOpen(number_)) return Fail(FileStep::kNotOpen, 0, name_);
    if (files_.Mode(number_) != OpenMode::kReadWrite) return Fail(FileStep::kReadOnly, 0, name_);
    source_ = files_.Descriptor(number_);
    if (Sys().fstat(source_, &old_) != 0) return Fail(FileStep::kRead, errno, name_);
    if (!S_ISREG(old_.st_mode)) return Fail(FileStep::kNotRegular, 0, name_);
    // A link keeps being a link: the new content replaces the file it leads to.
    char* real = Sys().realpath(name_.c_str(), nullptr);
    if (real == nullptr) return Fail(ResolveFailure(errno), errno, name_);
    target_ = real;
    free(real);
    struct stat named = {};
    if (Sys().lstat(target_.c_str(), &named) != 0 || !SameFile(named, old_))
      return Fail(FileStep::kReplaced, 0, target_);
    if (plan_.read_as && !AsRead(old_, *plan_.read_as)) return Fail(FileStep::kChanged, 0, target_);
    return {};
  }

  FileOutcome Fill(NewFile& fresh, const Layout& layout) {
    if (FileOutcome failed = fresh.Create(); !failed) return failed;
    if (FileOutcome failed = CarryInodeFlags(source_, fresh.fd(), kFlagsOfAnEmptyFile, target_);
        !failed)
      return failed;
    Copier copier(target_);
    for (const Piece& piece : layout.pieces)
      if (FileOutcome failed = copier.Copy(piece.fd >= 0 ? piece.fd : source_, piece, fresh.fd());
          !failed)
        return failed;
    if (Sys().ftruncate(fresh.fd(), static_cast<off_t>(layout.new_length)) != 0)
      return Fail(FileStep::kWrite, errno, target_);
    if (FileOutcome failed = AttributeCarrier(source_, fresh.fd(), old_, target_).Carry(); !failed)
      return failed;
    // fsync, not fdatasync: the owner and mode must be as durable as the bytes.
    if (Sys().fsync(fresh.fd()) != 0) return Fail(FileStep::kFlush, errno, target_);
    return {};
  }

  // Right before the rename: the name still leads to the open file, and
  // nobody wrote to it, resized it or changed its attributes since the start.
  FileOutcome CheckUnchanged() {
    // The name first: a file renamed over it also changes the old one's ctime.
    struct stat named = {};
    if (Sys().lstat(target_.c_str(), &named) != 0 || !SameFile(named, old_))
      return Fail(FileStep::kReplaced, 0, target_);
    struct stat now = {};
    if (Sys().fstat(source_, &now) != 0) return Fail(FileStep::kRead, errno, target_);
    if (!Untouched(now, old_)) return Fail(FileStep::kChanged, 0, target_);
    return {};
  }

  // The old file's descriptor is handed on (a duplicate) to be closed in the
  // background; the table's own close is then cheap.
  FileOutcome Reopen() {
    OwnedFd old(Sys().dup(files_.Descriptor(number_)));
    files_.CloseFile(number_);
    ReleaseInBackground(old.Release());
    const FileOutcome reopened = files_.OpenBinary(name_, number_);
    if (reopened) return {};
    return Fail(FileStep::kReopen, reopened.error().error, name_);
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

void WaitForReleasedFiles() {
  for (int pending; (pending = g_pending_releases.load()) != 0;) g_pending_releases.wait(pending);
}

}  // namespace he
