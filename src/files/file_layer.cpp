#include "files/file_layer.h"

#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace he {

namespace {

int SystemOpen(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

// Constant, so that the active table below is filled before any code runs
// (no guard a signal handler could meet half set).
constexpr FileLayer kSystemLayer{
    .open = SystemOpen,
    .close = ::close,
    .dup = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); },
    .pread = ::pread,
    .read = ::read,
    .pwrite = ::pwrite,
    .copy_file_range =
        [](int in, off_t* in_offset, int out, off_t* out_offset, size_t size, unsigned flags) {
          return ::copy_file_range(in, in_offset, out, out_offset, size, flags);
        },
    .lseek = ::lseek,
    .fadvise = ::posix_fadvise,
    .sync_file_range = ::sync_file_range,
    .ftruncate = ::ftruncate,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .fstatvfs = [](int fd, struct statvfs* st) { return ::fstatvfs(fd, st); },
    .fcntl = [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    .ioctl = [](int fd, unsigned long request,
                void* argument) { return ::ioctl(fd, request, argument); },
    .stat = [](const char* path, struct stat* st) { return ::stat(path, st); },
    .lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); },
    .linkat = ::linkat,
    .rename = ::rename,
    .unlink = ::unlink,
    .chdir = ::chdir,
    .flistxattr = ::flistxattr,
    .fgetxattr = ::fgetxattr,
    .fsetxattr = ::fsetxattr,
    .fremovexattr = ::fremovexattr,
    .realpath = [](const char* path, char* resolved) { return ::realpath(path, resolved); },
    .getrlimit = [](int resource, struct rlimit* limit) { return ::getrlimit(resource, limit); },
    .sysconf = ::sysconf,
    .getpid = ::getpid,
    .pthread_sigmask = ::pthread_sigmask,
};

constinit FileLayer g_active_layer = kSystemLayer;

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
  return kSystemLayer;
}

FileLayer& ActiveFileLayer() {
  return g_active_layer;
}

}  // namespace he
