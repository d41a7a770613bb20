// Taking changes back (u), and how the changes feed the history: each command
// that changes the file (the page write and its cut, delete, insert) begins a
// PendingChange before it touches the file, which saves what the undo will
// need, and hands it to ChangeMade once the change is on disk.
#pragma once

#include <cstdint>
#include <optional>

#include "editor/editor.h"
#include "editor/history.h"
#include "files/file_error.h"

namespace he {

struct PendingChange {
  UndoStep step;
  std::optional<FileStamp> before;  // the file just before the change
  // Why the step cannot be kept; the change still goes ahead, and the
  // history is then cleared (an undo must never skip a change).
  std::optional<FileError> not_kept;
};

// Before a change of `kind` at `position` of `count` bytes: saves the
// `saved_length` bytes from `saved_from` that the change will remove or
// overwrite, dropping the oldest steps when the disk has no room for them.
PendingChange BeginChange(Editor& ed, ChangeKind kind, uint64_t position, uint64_t count,
                          uint64_t saved_from = 0, uint64_t saved_length = 0);
// The change is on disk: the history keeps its step, and for anything but a
// page write the status area says what was done.
void ChangeMade(Editor& ed, PendingChange&& change);
// A change that failed but put the file back as it was (a page write that
// was rolled back): the history goes on from the file as it is now.
void ChangeRolledBack(Editor& ed, const PendingChange& change);
// The change failed and left the file in a state the history does not know.
void ChangeLeftUnknown(Editor& ed);

// u: takes back the last change, after the same check as every write (the
// name still leads to the file, which is as this editor left it).
void UndoLastChange(Editor& ed);
// r: makes the last change taken back again, after the same check; a new
// change ends what can be redone.
void RedoLastUndo(Editor& ed);

}  // namespace he
