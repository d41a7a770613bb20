// Every system call of the files room and of the features' file work (the
// file table, the rebuild, the scan's reads and its way past holes), behind a
// table of function pointers so that tests can make any one of them fail (a
// full disk, a refused flush) even when they run as root. The table starts on
// the real calls.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace he {

struct FileLayer {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);  // close-on-exec
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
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
};

// The one loop that reads fully: `size` bytes from `offset` on, again after a
// signal, shorter only at the end of the file. `done` says how many came;
// returns 0, or the errno of a failed read (EAGAIN from a descriptor that
// does not wait, too). Safe on any thread: it touches no table.
int ReadFully(int fd, void* data, size_t size, uint64_t offset, size_t& done);
// The one loop that writes fully; a write that puts nothing is ENOSPC.
int WriteFully(int fd, const void* data, size_t size, uint64_t offset, size_t& done);

// The real system calls.
const FileLayer& SystemFileLayer();
// The table the rebuild calls through; tests swap entries and restore them.
FileLayer& ActiveFileLayer();

}  // namespace he
