#include "files/created_files.h"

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

bool RemoveIfUnused(int fd, const char* name) {
  struct stat open_file = {};
  struct stat named = {};
  const FileLayer& sys = ActiveFileLayer();  // constant storage: fine in a handler
  if (sys.fstat(fd, &open_file) != 0 || !S_ISREG(open_file.st_mode) || open_file.st_size != 0)
    return false;
  if (sys.lstat(name, &named) != 0 || named.st_dev != open_file.st_dev ||
      named.st_ino != open_file.st_ino || named.st_size != 0)
    return false;
  return sys.unlink(name) == 0;
}

void RemoveUnusedCreatedFiles() {
  for (CreatedFile& entry : g_created) {
    const int fd = entry.fd;
    std::atomic_signal_fence(std::memory_order_acquire);
    if (fd >= 0) RemoveIfUnused(fd, entry.name);
  }
}

}  // namespace he
