// The rebuild's copy: runs of the old file's bytes moved into the new file at
// their new offsets, in the kernel (copy_file_range) where source and target
// lie alike within a page, otherwise through one aligned block, so that memory
// stays at one block whatever the size. Holes stay holes, and the disk starts
// writing while the copy goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/file_error.h"

namespace he {

// Where the new content goes: one run of old bytes placed at an offset.
struct Piece {
  uint64_t from = 0;
  uint64_t length = 0;
  uint64_t to = 0;
  int fd = -1;  // another file's bytes (an inserted run); -1 for the source's
};

// Copies each piece from `src` (or the piece's own fd) to `dst`; `path` names the file in a
// failure.
FileOutcome CopyPieces(int src, const std::vector<Piece>& pieces, int dst, const std::string& path);

}  // namespace he
