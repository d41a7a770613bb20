// The one way the editor changes a file's length: it writes the new content to
// "HE.tmp", flushes it, and renames it over the file in one atomic step, so the
// file's name always holds either the whole old or the whole new content.
#pragma once

#include <cstdint>
#include <string>

#include "editor/editor.h"

namespace he {

inline constexpr const char* kTempFileName = "HE.tmp";

// The new file: the first head_length bytes of the old one (zeros where the old
// file is shorter), then, when has_tail, the old bytes from tail_source to the
// end placed at tail_target. Bytes between head_length and tail_target are zero.
struct RebuildPlan {
  uint64_t head_length = 0;
  bool has_tail = false;
  uint64_t tail_source = 0;
  uint64_t tail_target = 0;
};

// Rebuilds file number 1 (ed.FileName) by the plan and reopens it as number 1.
// Returns "" on success; otherwise a Dutch message for the user, with the file
// left byte for byte as it was and still open. The one exception: the new
// content took the name but reopening it failed ("Bestand herbouwd, niet
// heropend"); file number 1 is then closed.
std::string RebuildFile(Editor& ed, const RebuildPlan& plan);

}  // namespace he
