// Bytes kept for an undo: a run copied out of the edited file before a change
// removes it, into a private unnamed file (O_TMPFILE, mode 0600) in the
// file's own directory. Nothing of it has a name, so nothing of it is left
// on disk when the process ends, however it ends. Where the file system can
// share blocks (btrfs, XFS) the run is cloned (FICLONERANGE) and costs
// almost no disk; elsewhere it is copied and costs its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/file_error.h"
#include "files/owned_fd.h"

namespace he {

// How much of the disk a copied run may take: the runs kept together may hold
// at most half of the space that would be free without them.
struct SaveBound {
  uint64_t already_held = 0;  // what the runs kept so far take
};

enum class SaveResult : uint8_t {
  kSaved,
  kNoRoom,  // a copy would pass the bound: free older runs and ask again
  kFailed,  // the error says why
};

class SavedRun {
 public:
  SavedRun() = default;
  SavedRun(SavedRun&&) noexcept = default;
  SavedRun& operator=(SavedRun&&) noexcept = default;

  bool empty() const { return length_ == 0; }
  int fd() const { return store_.get(); }
  uint64_t offset() const { return offset_; }  // where the run starts in its file
  uint64_t length() const { return length_; }
  // The blocks the run's file has allocated (a clone counts its shared
  // blocks as the file system reports them).
  uint64_t DiskBytes() const;

 private:
  friend SaveResult SaveRun(int source, const std::string& name, uint64_t from, uint64_t length,
                            const SaveBound& bound, SavedRun& out, FileError& error);
  OwnedFd store_;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
};

// Saves `length` bytes from `from` of the file open as `source` (named
// `name`) into `out`. A clone is tried first; a copy only within the bound.
SaveResult SaveRun(int source, const std::string& name, uint64_t from, uint64_t length,
                   const SaveBound& bound, SavedRun& out, FileError& error);

// The permission bits (07777) of the open file; nullopt when fstat fails. A
// write by an unprivileged process clears the set-id bits, which an undo
// gives back.
std::optional<uint32_t> PermissionBits(int fd);
bool SetPermissionBits(int fd, uint32_t bits);

}  // namespace he
