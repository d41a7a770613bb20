// Every system call of the files room and of the features' file work (the
// file table, the rebuild, the scan's reads and its way past holes, the
// created files' removal, the helper threads' signal mask), behind a table of
// function pointers so that tests can make any one of them fail (a full disk,
// a refused flush) even when they run as root. Each row carries the name of
// the call it stands for (FileCalls()), so that a test can fail each one in
// turn. The table starts on the real calls and is plain constant storage: a
// signal handler may call through it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

namespace he {

struct FileLayer {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);  // close-on-exec
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*read)(int fd, void* data, size_t size);  // a stream, which has no offsets
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t size,
                             unsigned flags);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fadvise)(int fd, off_t offset, off_t length, int advice);
  int (*sync_file_range)(int fd, off_t offset, off_t length, unsigned flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatvfs)(int fd, struct statvfs* st);
  int (*fcntl)(int fd, int command, int argument);  // the commands that take an int
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*chdir)(const char* path);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  char* (*realpath)(const char* path, char* resolved);  // resolved == nullptr: malloc'ed
  int (*getrlimit)(int resource, struct rlimit* limit);
  long (*sysconf)(int name);
  pid_t (*getpid)();
  int (*pthread_sigmask)(int how, const sigset_t* set, sigset_t* old);
};

// One row of the table: the call's name and its entry.
template <typename Entry>
struct FileCall {
  // Named apart: clang-format 14 and 19 space a member pointer's name differently.
  using Member = Entry FileLayer::*;
  std::string_view name;
  Member entry;
};
template <typename Entry>
FileCall(std::string_view, Entry FileLayer::*) -> FileCall<Entry>;

// Every row by name, in the table's order, as SQLite names its system calls.
constexpr auto FileCalls() {
  return std::tuple{
      FileCall{"open", &FileLayer::open},
      FileCall{"close", &FileLayer::close},
      FileCall{"dup", &FileLayer::dup},
      FileCall{"pread", &FileLayer::pread},
      FileCall{"read", &FileLayer::read},
      FileCall{"pwrite", &FileLayer::pwrite},
      FileCall{"copy_file_range", &FileLayer::copy_file_range},
      FileCall{"lseek", &FileLayer::lseek},
      FileCall{"fadvise", &FileLayer::fadvise},
      FileCall{"sync_file_range", &FileLayer::sync_file_range},
      FileCall{"ftruncate", &FileLayer::ftruncate},
      FileCall{"fdatasync", &FileLayer::fdatasync},
      FileCall{"fsync", &FileLayer::fsync},
      FileCall{"fchmod", &FileLayer::fchmod},
      FileCall{"fchown", &FileLayer::fchown},
      FileCall{"fstat", &FileLayer::fstat},
      FileCall{"fstatvfs", &FileLayer::fstatvfs},
      FileCall{"fcntl", &FileLayer::fcntl},
      FileCall{"ioctl", &FileLayer::ioctl},
      FileCall{"stat", &FileLayer::stat},
      FileCall{"lstat", &FileLayer::lstat},
      FileCall{"linkat", &FileLayer::linkat},
      FileCall{"rename", &FileLayer::rename},
      FileCall{"unlink", &FileLayer::unlink},
      FileCall{"chdir", &FileLayer::chdir},
      FileCall{"flistxattr", &FileLayer::flistxattr},
      FileCall{"fgetxattr", &FileLayer::fgetxattr},
      FileCall{"fsetxattr", &FileLayer::fsetxattr},
      FileCall{"fremovexattr", &FileLayer::fremovexattr},
      FileCall{"realpath", &FileLayer::realpath},
      FileCall{"getrlimit", &FileLayer::getrlimit},
      FileCall{"sysconf", &FileLayer::sysconf},
      FileCall{"getpid", &FileLayer::getpid},
      FileCall{"pthread_sigmask", &FileLayer::pthread_sigmask},
  };
}

// Calls `call` again for as long as a signal interrupts it (EINTR); for the
// calls that answer -1 and set errno.
template <typename Call, typename... Args>
auto Retried(Call call, Args... args) {
  for (;;) {
    const auto result = call(args...);
    if (result != -1 || errno != EINTR) return result;
  }
}

// The one loop that reads fully: `size` bytes from `offset` on, again after a
// signal, shorter only at the end of the file. `done` says how many came;
// returns 0, or the errno of a failed read (EAGAIN from a descriptor that
// does not wait, too). Safe on any thread: it touches no table.
int ReadFully(int fd, void* data, size_t size, uint64_t offset, size_t& done);
// The one loop that writes fully; a write that puts nothing is ENOSPC.
int WriteFully(int fd, const void* data, size_t size, uint64_t offset, size_t& done);

// The real system calls.
const FileLayer& SystemFileLayer();
// The table every call goes through; tests swap entries and restore them.
FileLayer& ActiveFileLayer();

}  // namespace he
