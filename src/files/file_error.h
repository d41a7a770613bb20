// What went wrong with a file, as the files room reports it: the step that
// failed, the system's error number and the path. The editor room turns it
// into the Dutch words the user reads.
#pragma once

#include <cstdint>
#include <string>

namespace he {

enum class FileStep : uint8_t {
  kNone,
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kTemporary,  // making the temporary file of a rebuild
  kCopy,
  kAttributes,  // carrying owner, mode, ACLs or extended attributes over
  kRename,
  kReopen,
  kReplaced,  // the name no longer leads to the file that was read
  kChanged,   // another program changed the file meanwhile
  kTooLarge,
};

struct FileError {
  FileStep step = FileStep::kNone;
  int error = 0;  // errno; 0 when the step alone says what happened
  std::string path;

  explicit operator bool() const { return step != FileStep::kNone; }
};

}  // namespace he
