// The one way the editor changes a file's length (delete, insert, the
// truncation of the write-back): the files room's rebuild, with its outcome
// in the Dutch words of the status area.
#pragma once

#include <string>

#include "editor/editor.h"
#include "files/rebuild_file.h"

namespace he {

// Rebuilds file number 1 (ed.FileName) by the plan and reopens it as number 1.
// On failure the file is left byte for byte as it was and still open. The one
// exception: the new content took the name but reopening it failed
// (FileStep::kReopen); file number 1 is then closed.
FileOutcome RebuildFile(Editor& ed, const RebuildPlan& plan);

// Whether the failure came after the new content took the name: the change
// was made (kNotDurable, kReopenedReadOnly).
bool MadeDespite(const FileOutcome& outcome);

// The status-area message for a rebuild's outcome; "" for success.
std::string RebuildMessage(const FileOutcome& outcome);

// Rebuilds after the same check as the page write (RefusalSinceRead), and
// says in the status area why when it is refused or fails; true when it went.
bool RebuildShowingFailure(Editor& ed, RebuildPlan plan);

}  // namespace he
