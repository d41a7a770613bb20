// The files this process created because they did not exist and has not
// written since: a name typed by mistake leaves nothing behind. Each is
// removed again when the editor leaves it, also at the end by a signal,
// but only while it is still empty, its name still leads to it and nobody
// else has it open; where that cannot be known, it stays.
#pragma once

#include <string>

namespace he {

// Remembers the file just created under name and open as fd (main thread).
void RememberCreatedFile(int fd, const std::string& name);
// The file is written, or about to be closed: it is no longer removed.
void ForgetCreatedFile(int fd);

// Removes the file open as fd under name when it is an empty regular file,
// the name leads to it (same device and inode) and no other descriptor is
// open on it, all checked under a write lease held from just before to just
// after the unlink; true when it went. Async-signal-safe.
bool RemoveIfUnused(int fd, const char* name);

// RemoveIfUnused for every file still remembered: the last act of a process
// ended by a signal. Async-signal-safe.
void RemoveUnusedCreatedFiles();

}  // namespace he
