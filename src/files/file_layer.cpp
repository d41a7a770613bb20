#include "files/file_layer.h"

#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace he {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

FileLayer MakeSystemLayer() {
  FileLayer layer{};
  layer.open = SystemOpen;
  layer.close = ::close;
  layer.dup = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); };
  layer.pread = ::pread;
  layer.pwrite = ::pwrite;
  layer.copy_file_range = [](int in, off_t* in_offset, int out, off_t* out_offset, size_t size,
                             unsigned flags) {
    return ::copy_file_range(in, in_offset, out, out_offset, size, flags);
  };
  layer.lseek = ::lseek;
  layer.fadvise = ::posix_fadvise;
  layer.sync_file_range = ::sync_file_range;
  layer.ftruncate = ::ftruncate;
  layer.fdatasync = ::fdatasync;
  layer.fsync = ::fsync;
  layer.fchmod = ::fchmod;
  layer.fchown = ::fchown;
  layer.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  layer.fstatvfs = [](int fd, struct statvfs* st) { return ::fstatvfs(fd, st); };
  layer.fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); };
  layer.ioctl = [](int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
  };
  layer.stat = [](const char* path, struct stat* st) { return ::stat(path, st); };
  layer.lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); };
  layer.linkat = ::linkat;
  layer.rename = ::rename;
  layer.unlink = ::unlink;
  layer.chdir = ::chdir;
  layer.flistxattr = ::flistxattr;
  layer.fgetxattr = ::fgetxattr;
  layer.fsetxattr = ::fsetxattr;
  layer.fremovexattr = ::fremovexattr;
  return layer;
}

}  // namespace

int ReadFully(int fd, void* data, size_t size, uint64_t offset, size_t& done) {
  auto* out = static_cast<unsigned char*>(data);
  for (done = 0; done < size;) {
    const ssize_t got =
        ActiveFileLayer().pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;  // the end of the file
    done += static_cast<size_t>(got);
  }
  return 0;
}

int WriteFully(int fd, const void* data, size_t size, uint64_t offset, size_t& done) {
  const auto* in = static_cast<const unsigned char*>(data);
  for (done = 0; done < size;) {
    const ssize_t put =
        ActiveFileLayer().pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    done += static_cast<size_t>(put);
  }
  return 0;
}

const FileLayer& SystemFileLayer() {
  static const FileLayer layer = MakeSystemLayer();
  return layer;
}

FileLayer& ActiveFileLayer() {
  static FileLayer layer = SystemFileLayer();
  return layer;
}

}  // namespace he
