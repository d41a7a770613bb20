// The one way a file's length changes: the new content is written to a file of
// its own in the file's directory, made durable, given the file's owner, mode,
// ACLs and extended attributes, and only then renamed over the file, so that
// the name always holds either the whole old or the whole new content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/background_close.h"  // WaitForReleasedFiles
#include "files/file_error.h"
#include "files/file_services.h"

namespace he {

// Bytes of another file (what an undo kept of a change) placed into the new
// file: `length` bytes from `from` of the file open as `fd`, at `to`.
struct InsertedRun {
  int fd = -1;
  uint64_t from = 0;
  uint64_t length = 0;
  uint64_t to = 0;
};

// The new file: the first head_length bytes of the old one (zeros where the old
// file is shorter), then, when has_tail, the old bytes from tail_source to the
// end placed at tail_target. Bytes between head_length and tail_target are zero.
// An inserted run lies where neither head nor tail does.
struct RebuildPlan {
  uint64_t head_length = 0;
  bool has_tail = false;
  uint64_t tail_source = 0;
  uint64_t tail_target = 0;
  std::optional<InsertedRun> inserted = std::nullopt;
  // The file as the caller last read it: the rebuild is refused (kChanged)
  // unless the file is still so when it starts, and it holds the file to that
  // until the rename.
  std::optional<FileStamp> read_as = std::nullopt;
};

// Rebuilds the file open as `number` in `files` under `name` by the plan and
// reopens it there. Success is ok(). On any failure the file is
// left byte for byte as it was and still open, and no name this rebuild made
// is left behind. Three failures come after the new content took the name:
// kReopen (reopening it failed, and `number` is then closed), kReopenedReadOnly
// (it opened again for reading only; the errno is why the read-write open was
// refused) and kNotDurable (the directory could not be flushed, so a crash
// could still bring the old content back).
//
// The rebuild never touches a name it did not make itself: the new content
// lives unnamed (O_TMPFILE) until just before the rename, or, where the file
// system cannot do that, under a fresh private name beside the file. It is
// refused (kReplaced, kChanged) when the name no longer leads to the open file
// or another program changed the file while it ran, and (kResolve) when the
// file's real path cannot be found, as in a directory deeper than PATH_MAX.
FileOutcome RebuildFile(FileTable& files, int number, const std::string& name,
                        const RebuildPlan& plan);

}  // namespace he
