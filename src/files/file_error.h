// What went wrong with a file, as the files room reports it: the step that
// failed, the system's error number and the path. The editor room turns it
// into the Dutch words the user reads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

  explicit operator bool() const { return step != FileStep::kNone; }
};

// What an operation of the file table gives back: true when it went, as the
// bool it stands for; otherwise error() says which step failed and why.
class FileOutcome {
 public:
  FileOutcome() = default;
  FileOutcome(FileError error) : error_(std::move(error)) {}  // NOLINT: a failure converts
  FileOutcome(FileStep step, int error) : error_{step, error, {}} {}

  explicit operator bool() const { return !error_; }
  const FileError& error() const { return error_; }
  int errno_value() const { return error_.error; }

 private:
  FileError error_;
};

}  // namespace he
