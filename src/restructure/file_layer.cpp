#include "files/file_layer.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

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

struct Reason {
  int error;
  std::string_view text;
};

constexpr Reason kReasons[] = {
    {ENOSPC, "schijf vol"},   {EDQUOT, "quotum vol"},         {EFBIG, "te groot"},
    {EACCES, "geen toegang"}, {EPERM, "geen recht"},          {EROFS, "alleen lezen"},
    {EIO, "I/O-fout"},        {EEXIST, "bestaat al"},         {ELOOP, "is een link"},
    {ENOENT, "ontbreekt"},    {EISDIR, "is een map"},         {ETXTBSY, "in gebruik"},
    {EBUSY, "in gebruik"},    {ENAMETOOLONG, "naam te lang"}, {EMFILE, "te veel open"},
    {ENFILE, "te veel open"}, {ENOMEM, "geheugen op"},        {ENODATA, "ingekort"},
    {EXDEV, "ander volume"},  {ENOTDIR, "geen map"},
};

constexpr bool ReasonsFit() {
  for (const Reason& r : kReasons)
    if (r.text.size() > kMaxReasonLength) return false;
  return true;
}
static_assert(ReasonsFit(), "a reason must fit the status area");

}  // namespace

const FileLayer& SystemFileLayer() {
  static const FileLayer layer = MakeSystemLayer();
  return layer;
}

FileLayer& ActiveFileLayer() {
  static FileLayer layer = SystemFileLayer();
  return layer;
}

std::string ReasonText(int error) {
  for (const Reason& r : kReasons)
    if (r.error == error) return std::string(r.text);
  return "fout " + std::to_string(error);  // errno is below 10,000: fits
}

}  // namespace he
