/*
 * Keeps open files in numbered slots over POSIX descriptors and adds helpers for names, the
 * environment and the working directory. OpenBinary fills a free slot, ReadAt and WriteAt work on
 * it at positions counted from 1, and CloseFile empties it. Reads and writes pass their offset to
 * pread and pwrite, so no call depends on where an earlier one ended. OpenBinary, ReadAt, WriteAt
 * and Flush leave an errno value in last_error_ when they return false; success does not clear it.
 */
#include "files/file_services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace he {

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

bool IsDirectory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens without ever truncating: an existing file keeps its bytes whatever fails.
int OpenByRule(const std::string& name, OpenMode& mode) {
  int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  mode = OpenMode::kReadWrite;
  // Only a missing name is created. If another process creates it between the two opens, O_EXCL
  // fails with EEXIST and the read-only attempt below opens that file.
  if (fd < 0 && errno == ENOENT)
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    mode = OpenMode::kReadOnly;
  }
  return fd;
}

}  // namespace

FileTable::~FileTable() {
  CloseFile(0);
}

bool FileTable::OpenBinary(const std::string& name, int number) {
  // A slot in use is refused, because overwriting it would lose its descriptor.
  if (!Valid(number) || slots_[number].fd >= 0 || name.empty()) {
    last_error_ = name.empty() ? ENOENT : EBADF;
    return false;
  }
  OpenMode mode{};
  const int fd = OpenByRule(name, mode);
  if (fd < 0) {
    last_error_ = errno;
    return false;
  }
  // A directory refuses O_RDWR but does open with O_RDONLY, so the read-only fallback can deliver
  // one.
  if (IsDirectory(fd)) {
    close(fd);
    last_error_ = EISDIR;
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
    // Keeps the last requested byte at or below kMaxOffset: at offset kMaxOffset - 2 with 10 bytes
    // to go, want is 3.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(size - done, kMaxOffset - (offset + done) + 1));
    const ssize_t got =
        pread(slots_[number].fd, out + done, want, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      // Bytes read before the error stay; only the rest is zeroed.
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
  // Mode gives kClosed for a number out of range, so slots_ is not indexed with it below. Position
  // 0 would wrap to a huge offset.
  if (Mode(number) != OpenMode::kReadWrite || position == 0) {
    last_error_ = EBADF;
    return false;
  }
  const uint64_t offset = position - 1;
  // The first test keeps the subtraction in the second from wrapping. Both come before the first
  // pwrite, so a range that is too long changes nothing in the file.
  if (offset > kMaxOffset || buf.size() > kMaxOffset - offset) {
    last_error_ = EFBIG;
    return false;
  }
  size_t done = 0;
  while (done < buf.size()) {
    const ssize_t put = pwrite(slots_[number].fd, buf.data() + done, buf.size() - done,
                               static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      last_error_ = errno;
      // Parts written by earlier rounds remain in the file.
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

// A result of 0 means an empty file, a closed slot or a failed query alike.
uint64_t FileTable::FileLength(int number) const {
  if (!IsOpen(number)) return 0;
  struct stat st {};
  if (fstat(slots_[number].fd, &st) != 0) return 0;
  // Block devices report no size in st_size, so the kernel is asked for it.
  if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(slots_[number].fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    return 0;
  }
  return st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
}

void FileTable::CloseFile(int number) {
  if (number == 0) {
    // Starts at 1, so the recursion goes one level deep.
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
  // EINVAL and EROFS mean there is nothing here that can be synced, which counts as success.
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

bool DeleteFile(const std::string& name) {
  return !name.empty() && unlink(name.c_str()) == 0;
}

bool RenameFile(const std::string& old_name, const std::string& new_name) {
  // The new name must not be taken: never replace a file silently.
  if (syscall(SYS_renameat2, AT_FDCWD, old_name.c_str(), AT_FDCWD, new_name.c_str(),
              RENAME_NOREPLACE) == 0)
    return true;
  // These two errors mean that the kernel or file system lacks RENAME_NOREPLACE; others, such as
  // EEXIST, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  struct stat st {};
  // Using lstat makes a dangling symbolic link count as a taken name too.
  if (lstat(new_name.c_str(), &st) == 0) return false;
  return rename(old_name.c_str(), new_name.c_str()) == 0;
}

std::string CommandLineText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text.push_back(' ');
    text += argv[i];
  }
  return text;
}

std::string EnvironmentValue(std::string_view name) {
  if (name.empty()) return "";
  const std::string wanted(name);
  if (const char* exact = getenv(wanted.c_str())) return exact;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The length test stops "temp" from matching TEMPLATE=x on its first four letters.
    if (eq && static_cast<size_t>(eq - *e) == name.size() &&
        strncasecmp(*e, wanted.c_str(), name.size()) == 0)
      return eq + 1;
  }
  // Reached only when no spelling of the name is set, so TEMP in any case wins over TMPDIR.
  if (strcasecmp(wanted.c_str(), "temp") == 0)
    if (const char* tmpdir = getenv("TMPDIR")) return tmpdir;
  return "";
}

bool ChangeDirectory(const std::string& path) {
  return !path.empty() && chdir(path.c_str()) == 0;
}

}  // namespace he
