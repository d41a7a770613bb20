#include "files/file_layer.h"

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
  layer.pread = ::pread;
  layer.pwrite = ::pwrite;
  layer.copy_file_range = [](int in, off_t* in_offset, int out, off_t* out_offset, size_t size,
                             unsigned flags) {
    return ::copy_file_range(in, in_offset, out, out_offset, size, flags);
  };
  layer.lseek = ::lseek;
  layer.ftruncate = ::ftruncate;
  layer.fdatasync = ::fdatasync;
  layer.fsync = ::fsync;
  layer.fchmod = ::fchmod;
  layer.fchown = ::fchown;
  layer.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  layer.stat = [](const char* path, struct stat* st) { return ::stat(path, st); };
  layer.lstat = [](const char* path, struct stat* st) { return ::lstat(path, st); };
  layer.rename = ::rename;
  layer.unlink = ::unlink;
  return layer;
}

}  // namespace

const FileLayer& SystemFileLayer() {
  static const FileLayer layer = MakeSystemLayer();
  return layer;
}

FileLayer& ActiveFileLayer() {
  static FileLayer layer = SystemFileLayer();
  return layer;
}

}  // namespace he
