#include "files/file_services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

#include "files/file_layer.h"

namespace he {

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// A FIFO without a writer would hold a read-only open forever; opened
// without waiting, and the flag cleared at once, reads and writes wait as usual.
constexpr int kNoWait = O_NONBLOCK;

bool IsDirectory(int fd) {
  struct stat st = {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens without ever truncating: an existing file keeps its bytes whatever fails.
int OpenByRule(const std::string& name, OpenMode& mode) {
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | kNoWait);
  mode = OpenMode::kReadWrite;
  if (fd < 0 && errno == ENOENT)
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | kNoWait, 0666);
  if (fd < 0) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | kNoWait);
    mode = OpenMode::kReadOnly;
  }
  return fd;
}

// Never creates: a missing file stays missing.
int OpenForReading(const std::string& name, OpenMode& mode) {
  mode = OpenMode::kReadOnly;
  return open(name.c_str(), O_RDONLY | O_CLOEXEC | kNoWait);
}

bool StopNoWait(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~kNoWait) == 0;
}

uint64_t LengthOf(int fd, const struct stat& st) {
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    return ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? bytes : 0;
  }
  return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

// The file size limit (ulimit -f) stops a write of a regular file at the
// limit; checked beforehand, a page write is whole or not made at all.
bool WithinSizeLimit(int fd, uint64_t end) {
  struct stat st = {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return end <= static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

FileTable::~FileTable() {
  CloseFile(0);
}

bool FileTable::OpenBinary(const std::string& name, int number) {
  return Open(name, number, OpenByRule);
}

bool FileTable::OpenBinaryReadOnly(const std::string& name, int number) {
  return Open(name, number, OpenForReading);
}

bool FileTable::Open(const std::string& name, int number, OpenRule rule) {
  if (!Valid(number) || slots_[number].fd >= 0 || name.empty()) {
    last_error_ = name.empty() ? ENOENT : EBADF;
    return false;
  }
  OpenMode mode{};
  const int fd = rule(name, mode);
  if (fd < 0) {
    last_error_ = errno;
    return false;
  }
  if (IsDirectory(fd)) {
    close(fd);
    last_error_ = EISDIR;
    return false;
  }
  if (!StopNoWait(fd)) {
    last_error_ = errno;
    close(fd);
    return false;
  }
  slots_[number] = Slot{fd, mode};
  return true;
}

bool FileTable::ReadAt(int number, uint64_t position, void* data, size_t size) {
  if (!IsOpen(number)) {
    last_error_ = EBADF;
    return false;
  }
  auto* out = static_cast<unsigned char*>(data);
  // Position 0 is offset + 1 wrapped around from the last offset: far past the end.
  const uint64_t offset = position - 1;
  size_t done = 0;
  while (done < size && offset + done <= kMaxOffset && offset + done >= offset) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(size - done, kMaxOffset - (offset + done) + 1));
    const ssize_t got = ActiveFileLayer().pread(slots_[number].fd, out + done, want,
                                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      std::memset(out + done, 0, size - done);
      return false;
    }
    if (got == 0) break;  // end of file
    done += static_cast<size_t>(got);
  }
  std::memset(out + done, 0, size - done);  // past the end reads as zeros
  return true;
}

bool FileTable::ReadAt(int number, uint64_t position, std::string& buf) {
  if (!IsOpen(number)) {
    last_error_ = EBADF;
    return false;  // the buffer stays as it was
  }
  return ReadAt(number, position, buf.data(), buf.size());
}

bool FileTable::WriteAt(int number, uint64_t position, std::string_view buf) {
  last_write_done_ = 0;
  if (Mode(number) != OpenMode::kReadWrite || position == 0) {
    last_error_ = EBADF;
    return false;
  }
  const uint64_t offset = position - 1;
  if (offset > kMaxOffset || buf.size() > kMaxOffset - offset) {
    last_error_ = EFBIG;
    return false;
  }
  if (!buf.empty() && !WithinSizeLimit(slots_[number].fd, offset + buf.size())) {
    last_error_ = EFBIG;
    return false;
  }
  size_t& done = last_write_done_;
  while (done < buf.size()) {
    const ssize_t put = ActiveFileLayer().pwrite(
        slots_[number].fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

uint64_t FileTable::FileLength(int number) const {
  if (!IsOpen(number)) return 0;
  struct stat st = {};
  if (fstat(slots_[number].fd, &st) != 0) return 0;
  return LengthOf(slots_[number].fd, st);
}

std::optional<FileStamp> FileTable::Stamp(int number) {
  if (!IsOpen(number)) {
    last_error_ = EBADF;
    return std::nullopt;
  }
  const int fd = slots_[number].fd;
  struct stat st = {};
  if (fstat(fd, &st) != 0) {
    last_error_ = errno;
    return std::nullopt;
  }
  return FileStamp{.device = st.st_dev,
                   .inode = st.st_ino,
                   .length = LengthOf(fd, st),
                   .changed_seconds = st.st_mtim.tv_sec,
                   .changed_nanoseconds = st.st_mtim.tv_nsec};
}

StampCheck FileTable::Check(int number, const std::string& name, const FileStamp& stamp) {
  const std::optional<FileStamp> now = Stamp(number);
  if (!now) return StampCheck::kChanged;
  struct stat named = {};
  // A file renamed over the name, or the name deleted: the open file has no
  // name the user knows any more.
  if (name.empty() || stat(name.c_str(), &named) != 0) return StampCheck::kNameMoved;
  if (named.st_dev != now->device || named.st_ino != now->inode) return StampCheck::kNameMoved;
  return *now == stamp ? StampCheck::kSame : StampCheck::kChanged;
}

void FileTable::CloseFile(int number) {
  if (number == 0) {
    for (int n = 1; n <= kMaxFileNumber; ++n) CloseFile(n);
    return;
  }
  if (!IsOpen(number)) return;
  close(slots_[number].fd);
  slots_[number] = Slot{};
}

bool FileTable::Flush(int number) {
  if (!IsOpen(number)) {
    last_error_ = EBADF;
    return false;
  }
  if (fdatasync(slots_[number].fd) == 0 || errno == EINVAL || errno == EROFS) return true;
  last_error_ = errno;
  return false;
}

OpenMode FileTable::Mode(int number) const {
  return Valid(number) ? slots_[number].mode : OpenMode::kClosed;
}

int FileTable::Descriptor(int number) const {
  return Valid(number) ? slots_[number].fd : -1;
}

std::string EnvironmentValue(std::string_view name) {
  if (name.empty()) return "";
  const std::string wanted(name);
  if (const char* exact = getenv(wanted.c_str())) return exact;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && static_cast<size_t>(eq - *e) == name.size() &&
        strncasecmp(*e, wanted.c_str(), name.size()) == 0)
      return eq + 1;
  }
  if (strcasecmp(wanted.c_str(), "temp") == 0)
    if (const char* tmpdir = getenv("TMPDIR")) return tmpdir;
  return "";
}

bool ChangeDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}

}  // namespace he
