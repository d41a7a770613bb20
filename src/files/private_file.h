// The file a rebuild fills before it becomes the rebuilt file: in the file's
// own directory, unnamed (O_TMPFILE) where the file system can, otherwise
// under a fresh name only this rebuild uses, with no access for anyone else
// while it is filled. Whatever name it gets is its own, and it removes that
// name again unless the name was renamed over the file.
#pragma once

#include <sys/stat.h>

#include <string>

#include "files/file_error.h"
#include "files/owned_fd.h"

namespace he {

// Whether two stats are of the same file (device and inode).
bool SameFile(const struct stat& a, const struct stat& b);

class PrivateFile {
 public:
  PrivateFile(const std::string& directory, const std::string& base);
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  ~PrivateFile() { RemoveOwnName(); }

  FileOutcome Create();
  // Makes the strings GiveName needs beforehand, so that nothing but the
  // link itself stands between the last check and the rename.
  void PrepareName();
  // Links an unnamed file under a fresh name of its own, just before the rename.
  FileOutcome GiveName();
  // Renames its own name over `target`; the name is then the file's.
  FileOutcome TakeName(const std::string& target);

  int fd() const { return fd_.get(); }
  void Close() { fd_.Reset(); }

 private:
  FileOutcome Adopt(int fd, const std::string& name);
  std::string FreshName() const;
  // Tries `make` on fresh names beside the file until one is free; the
  // prepared one first.
  template <typename Make>
  FileOutcome WithFreshName(Make make, FileStep step);
  // Only a name that still leads to this very file is removed.
  void RemoveOwnName();

  const std::string directory_;
  const std::string stem_;
  OwnedFd fd_;
  std::string name_;      // empty while unnamed
  std::string proc_;      // the unnamed file's path through /proc
  std::string prepared_;  // the fresh name the link tries first
  struct stat st_ = {};
};

}  // namespace he
