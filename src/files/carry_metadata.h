// What a rebuild carries from the old file to the new one besides the bytes:
// the owner, the mode, POSIX ACLs, extended attributes and the inode flags of
// chattr, each checked to have arrived, since the kernel drops some of them
// without a word.
#pragma once

#include <sys/stat.h>

#include <string>

#include "files/file_error.h"

namespace he {

// The flags that take effect only on a file still empty (no copy on write):
// carried before the copy.
FileOutcome CarryFlagsOfAnEmptyFile(int from, int to, const std::string& path);
// The rest, after the copy; `old` is what the old file was at the start.
FileOutcome CarryMetadata(int from, int to, const struct stat& old, const std::string& path);

}  // namespace he
