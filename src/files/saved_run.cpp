// A clone where the file system shares blocks, else a copy in the kernel
// (copy_file_range), else through a buffer; the copy only within the bound,
// so that the history never fills a nearly full disk.
#include "files/saved_run.h"

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "files/file_layer.h"

namespace he {

namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPermissionBits = 07777;
constexpr size_t kKernelChunk = size_t{32} << 20;  // one copy_file_range call
constexpr size_t kBufferSize = size_t{1} << 20;    // the fallback copy's block
constexpr uint64_t kBlockUnit = 512;               // st_blocks counts in these

const FileLayer& Sys() {
  return ActiveFileLayer();
}

FileOutcome Fail(FileStep step, int error, const std::string& path) {
  return FileError{step, error, path};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The real directory of the file: a link's target may lie on another file
// system, where no clone could reach.
bool RealDirectory(const std::string& name, std::string& directory) {
  char* real = Sys().realpath(name.c_str(), nullptr);
  if (real == nullptr) return false;
  directory = DirectoryOf(real);
  free(real);
  return true;
}

// The run cloned from the block before it to the block after it (or the end
// of the file, where a clone may stop unaligned); false where the file system
// cannot share blocks.
bool CloneRun(int source, int store, uint64_t from, uint64_t length, uint64_t& offset) {
  struct stat st = {};
  if (Sys().fstat(source, &st) != 0 || st.st_blksize <= 0) return false;
  const auto block = static_cast<uint64_t>(st.st_blksize);
  const auto file_length = static_cast<uint64_t>(st.st_size);
  const uint64_t start = from - from % block;
  uint64_t end = (from + length + block - 1) / block * block;
  if (end >= file_length) end = file_length;
  if (end < from + length) return false;  // the file got shorter meanwhile
  struct file_clone_range range = {};
  range.src_fd = source;
  range.src_offset = start;
  range.src_length = end - start;
  range.dest_offset = 0;
  if (Sys().ioctl(store, FICLONERANGE, &range) != 0) return false;
  offset = from - start;
  return true;
}

// Whether `length` more bytes keep the history within half of the space
// that would be free without it; fails when the space cannot be told.
FileOutcome WithinBound(int store, uint64_t length, const SaveBound& bound, bool& within,
                        const std::string& path) {
  struct statvfs vfs = {};
  within = false;
  if (Sys().fstatvfs(store, &vfs) != 0) return Fail(FileStep::kTemporary, errno, path);
  const uint64_t free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t held = bound.already_held;
  const uint64_t would_be_free = free_bytes + held;
  within = length <= would_be_free / 2 && held + length <= would_be_free / 2;
  return {};
}

FileOutcome CopyThroughBuffer(int source, uint64_t from, int store, uint64_t to, uint64_t length,
                              const std::string& path) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(length, kBufferSize)));
  while (length > 0) {
    const size_t block = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    size_t done = 0;
    if (const int error = ReadFully(source, buffer.data(), block, from, done); error != 0)
      return Fail(FileStep::kRead, error, path);
    if (done < block) return Fail(FileStep::kRead, ENODATA, path);
    if (const int error = WriteFully(store, buffer.data(), block, to, done); error != 0)
      return Fail(FileStep::kWrite, error, path);
    from += block, to += block, length -= block;
  }
  return {};
}

bool KernelCopyUnsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

FileOutcome CopyRun(int source, uint64_t from, int store, uint64_t length,
                    const std::string& path) {
  uint64_t to = 0;
  while (length > 0) {
    off_t in = static_cast<off_t>(from), out = static_cast<off_t>(to);
    const ssize_t n = Sys().copy_file_range(source, &in, store, &out,
                                            std::min<uint64_t>(length, kKernelChunk), 0);
    if (n > 0) {
      from += static_cast<uint64_t>(n), to += static_cast<uint64_t>(n);
      length -= static_cast<uint64_t>(n);
    } else if (n == 0 || KernelCopyUnsupported(errno)) {
      return CopyThroughBuffer(source, from, store, to, length, path);
    } else if (errno != EINTR) {
      const int error = errno;
      return Fail(error == ENOSPC || error == EDQUOT ? FileStep::kWrite : FileStep::kCopy, error,
                  path);
    }
  }
  return {};
}

}  // namespace

uint64_t SavedRun::DiskBytes() const {
  struct stat st = {};
  if (!store_.valid() || Sys().fstat(store_.get(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_blocks) * kBlockUnit;
}

SaveResult SaveRun(int source, const std::string& name, uint64_t from, uint64_t length,
                   const SaveBound& bound, SavedRun& out, FileError& error) {
  out = SavedRun{};
  if (length == 0) return SaveResult::kSaved;
  std::string directory;
  if (!RealDirectory(name, directory)) {
    error = FileError{FileStep::kResolve, errno, name};
    return SaveResult::kFailed;
  }
  OwnedFd store(
      Retried(Sys().open, directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode));
  if (!store.valid()) {
    error = FileError{FileStep::kTemporary, errno, directory};
    return SaveResult::kFailed;
  }
  uint64_t offset = 0;
  if (!CloneRun(source, store.get(), from, length, offset)) {
    bool within = false;
    if (const FileOutcome told = WithinBound(store.get(), length, bound, within, directory);
        !told) {
      error = told.error();
      return SaveResult::kFailed;
    }
    if (!within) return SaveResult::kNoRoom;
    if (const FileOutcome copied = CopyRun(source, from, store.get(), length, name); !copied) {
      error = copied.error();
      return SaveResult::kFailed;
    }
  }
  out.store_ = std::move(store);
  out.offset_ = offset;
  out.length_ = length;
  return SaveResult::kSaved;
}

std::optional<uint32_t> PermissionBits(int fd) {
  struct stat st = {};
  if (Sys().fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_mode & kPermissionBits);
}

bool SetPermissionBits(int fd, uint32_t bits) {
  return Sys().fchmod(fd, static_cast<mode_t>(bits)) == 0;
}

}  // namespace he
