// What went wrong with a file, as the files room reports it: the step that
// failed, the system's error number and the path. The editor room turns it
// into the Dutch words the user reads.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"

namespace he {

enum class FileStep : uint8_t {
  kNone,
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kTemporary,  // making the temporary file of a rebuild
  kCopy,
  kAttributes,  // carrying the mode or the POSIX ACL over
  kRename,
  kReopen,
  kReplaced,  // the name no longer leads to the file that was read
  kChanged,   // another program changed the file meanwhile
  kTooLarge,
  kNotOpen,             // no file is open under the number
  kReadOnly,            // the file was opened for reading only
  kNotRegular,          // a device, a pipe: nothing a rebuild can replace
  kOwner,               // carrying the owner or the group over
  kExtendedAttributes,  // carrying an extended attribute (not an ACL) over
  kInodeFlags,          // carrying an inode flag (chattr) over
  kResolve,             // finding the file's real path (too long, no access)
  // The two after a rebuild that went: the file holds the new content.
  kNotDurable,        // flushing the directory after the rename
  kReopenedReadOnly,  // the new file opened again, but for reading only
};

struct FileError {
  FileStep step = FileStep::kNone;
  int error = 0;  // errno; 0 when the step alone says what happened
  std::string path;
};

// What an operation of the files room gives back: ok() when it went,
// otherwise error() says which step failed and why.
using FileOutcome = Outcome<FileError>;

inline FileError FileFailure(FileStep step, int error, const std::string& path = {}) {
  return FileError{step, error, path};
}

}  // namespace he
