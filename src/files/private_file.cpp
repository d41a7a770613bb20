// The private file of a rebuild (files/private_file.h).
#include "files/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "files/file_layer.h"

namespace he {

namespace {

// Creates a temporary file beside its target, unnamed where the file system allows it and
// otherwise under a random hidden name, and later renames it over the target. Create comes first,
// the caller fills fd(), then PrepareName, GiveName and TakeName follow in that order. They share
// name_: set, it is a name the destructor still has to clean up; empty, there is nothing to
// remove.
constexpr mode_t kPrivateMode = 0600;  // nobody else may look while it is filled
constexpr int kNameAttempts = 100;
constexpr size_t kUniqueLength = 6;
// At the limit a name takes 1 + 200 + 4 + 6 = 211 bytes, below the 255 of NAME_MAX.
constexpr size_t kMaxStemLength = 200;  // keeps ".<stem>.he-XXXXXX" within NAME_MAX
constexpr std::string_view kUniqueAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

const FileLayer& Sys() {
  return ActiveFileLayer();
}

bool TmpFileUnsupported(int error) {
  // EISDIR: a kernel that does not know O_TMPFILE sees only O_DIRECTORY.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A name no other rebuild is likely to pick at the same moment; O_EXCL and
// linkat refuse it anyway when it exists.
std::string UniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The counter keeps seeds apart when one process asks twice within a clock tick.
  uint64_t x = static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(Sys().getpid()) << 32) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string suffix;
  for (size_t i = 0; i < kUniqueLength; ++i) {
    // Without remixing x on each pass, all six characters would be the same.
    x ^= x >> 33, x *= 0xFF51AFD7ED558CCDull, x ^= x >> 29;
    suffix += kUniqueAlphabet[x % kUniqueAlphabet.size()];
  }
  return suffix;
}
}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

PrivateFile::PrivateFile(const std::string& directory, const std::string& base)
    : directory_(directory), stem_(base.substr(0, kMaxStemLength)) {}

FileOutcome PrivateFile::Create() {
  const int fd =
      Retried(Sys().open, directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode);
  if (fd >= 0) return Adopt(fd, "");
  // Other errors, such as ENOSPC, end here, since a named file would not help.
  if (!TmpFileUnsupported(errno)) return FileFailure(FileStep::kTemporary, errno, directory_);
  return WithFreshName(
      [this](const std::string& name) {
        const int named = Retried(Sys().open, name.c_str(),
                                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateMode);
        return named < 0 || !Adopt(named, name) ? -1 : 0;  // errno says why
      },
      FileStep::kTemporary);
}

void PrivateFile::PrepareName() {
  if (!name_.empty()) return;
  proc_ = "/proc/self/fd/" + std::to_string(fd_.get());
  prepared_ = FreshName();
}

FileOutcome PrivateFile::GiveName() {
  if (!name_.empty()) return {};
  if (proc_.empty()) PrepareName();
  return WithFreshName(
      [&](const std::string& name) {
        // The /proc entry is a symbolic link, so AT_SYMLINK_FOLLOW makes linkat link the open file
        // instead of that entry.
        if (Sys().linkat(AT_FDCWD, proc_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            (errno != ENOENT ||  // no /proc: the privileged way
             Sys().linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0))
          return -1;
        name_ = name;
        return 0;
      },
      FileStep::kRename);
}

FileOutcome PrivateFile::TakeName(const std::string& target) {
  if (Sys().rename(name_.c_str(), target.c_str()) != 0)
    return FileFailure(FileStep::kRename, errno, target);
  // The rename used the name up; after a failed one it stays set, so the destructor still removes
  // it.
  name_.clear();
  return {};
}

FileOutcome PrivateFile::Adopt(int fd, const std::string& name) {
  // Owned before fstat can fail, so the descriptor is closed on that path too.
  fd_.Reset(fd);
  name_ = name;
  if (Sys().fstat(fd, &st_) != 0) return FileFailure(FileStep::kTemporary, errno, directory_);
  return {};
}

std::string PrivateFile::FreshName() const {
  return directory_ + "/." + stem_ + ".he-" + UniqueSuffix();
}

template <typename Make>
FileOutcome PrivateFile::WithFreshName(Make make, FileStep step) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The exchange empties prepared_, so if that name is taken the next attempt draws a new one.
    const std::string name = prepared_.empty() ? FreshName() : std::exchange(prepared_, "");
    if (make(name) == 0) return {};
    if (errno != EEXIST) return FileFailure(step, errno, name);
  }
  return FileFailure(step, EEXIST, directory_);
}

void PrivateFile::RemoveOwnName() {
  struct stat now = {};
  // lstat, so that a symbolic link now at this name is compared as itself and left alone.
  if (!name_.empty() && Sys().lstat(name_.c_str(), &now) == 0 && SameFile(now, st_))
    Sys().unlink(name_.c_str());
  name_.clear();
}

}  // namespace he
