#include "files/created_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstring>

#include "files/file_layer.h"

namespace he {

namespace {

// A signal handler reads these, so they are plain storage: an entry counts
// once its descriptor is set, after its name.
struct CreatedFile {
  volatile sig_atomic_t fd = -1;
  char name[PATH_MAX] = {};
};

// The editor has one file open at a time; the others are for the tests'
// several tables. A file that finds no room is still removed when left.
constexpr size_t kRemembered = 4;
std::array<CreatedFile, kRemembered> g_created;

}  // namespace

void RememberCreatedFile(int fd, const std::string& name) {
  if (name.size() >= PATH_MAX) return;  // too long to name from a handler
  for (CreatedFile& entry : g_created) {
    if (entry.fd >= 0) continue;
    std::memcpy(entry.name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_release);
    entry.fd = fd;
    return;
  }
}

void ForgetCreatedFile(int fd) {
  for (CreatedFile& entry : g_created)
    if (entry.fd == fd) entry.fd = -1;
}

namespace {

// Where the kernel sends the notice that someone opens a leased file: a
// signal whose default is to ignore it. The lease lasts a few calls, and an
// open in another program must not end the editor (SIGIO, the default
// notice, would); that open just waits until the lease is let go.
constexpr int kLeaseBreakNotice = SIGURG;

// A write lease is granted only while no other descriptor is open on the
// file, in any process, and only to its owner (or with CAP_LEASE); while it
// is held, an open by anyone else waits. Refused (EAGAIN: someone holds it;
// EACCES: not the owner; EINVAL: no leases on this file system): unknown.
bool TakeWriteLease(const FileLayer& sys, int fd) {
  return sys.fcntl(fd, F_SETSIG, kLeaseBreakNotice) == 0 && sys.fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

// Still an empty regular file, and the name still leads to it.
bool EmptyAndStillNamed(const FileLayer& sys, int fd, const char* name) {
  struct stat open_file = {};
  struct stat named = {};
  if (sys.fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode) || open_file.st_size != 0)
    return false;
  return sys.lstat(name, &named) == 0 && named.st_dev == open_file.st_dev &&
         named.st_ino == open_file.st_ino && named.st_size == 0;
}

}  // namespace

bool RemoveIfUnused(int fd, const char* name) {
  const FileLayer& sys = ActiveFileLayer();  // constant storage: fine in a handler
  // Nobody else may hold the file: another program's descriptor (a shell's
  // "exec 3>>", a second editor) would be left on a name that is gone.
  if (!TakeWriteLease(sys, fd)) return false;
  // Someone already waiting to open it has broken the lease: it stays.
  const bool removed = EmptyAndStillNamed(sys, fd, name) &&
                       sys.fcntl(fd, F_GETLEASE, 0) == F_WRLCK && sys.unlink(name) == 0;
  sys.fcntl(fd, F_SETLEASE, F_UNLCK);
  return removed;
}

void RemoveUnusedCreatedFiles() {
  for (CreatedFile& entry : g_created) {
    const int fd = entry.fd;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (fd >= 0) RemoveIfUnused(fd, entry.name);
  }
}

}  // namespace he
