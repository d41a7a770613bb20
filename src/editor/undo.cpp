// The undo of each kind of change is its inverse, made the way the change
// was made: a page write that kept the length writes the old bytes back in
// place (one write, so a kill leaves the old or the new page); anything that
// changed the length goes through the same checked rebuild as the change
// itself, so that the file is always whole and an undo costs no more than
// the change it takes back.
#include "editor/undo.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "editor/commands.h"
#include "editor/rebuild.h"
#include "editor/status_texts.h"
#include "files/termination_guard.h"

namespace he {

namespace {

// What an undo did to the file: nothing, the whole step, or (a rebuild whose
// reopen failed) something the history can no longer follow.
enum class UndoEnd : uint8_t { kUnchanged, kDone, kLost };

struct UndoOutcome {
  UndoEnd end = UndoEnd::kDone;
  std::string message;  // why it did not go
};

UndoOutcome Failed(const std::string& message) {
  return {UndoEnd::kUnchanged, message};
}

// Through the rebuild, held to the file as this editor left it.
UndoOutcome Rebuilt(Editor& ed, RebuildPlan plan) {
  plan.read_as = ed.history.LeftAs();
  const FileOutcome rebuilt = RebuildFile(ed, plan);
  if (rebuilt) return {};
  return {rebuilt.error().step == FileStep::kReopen ? UndoEnd::kLost : UndoEnd::kUnchanged,
          RebuildMessage(rebuilt)};
}

InsertedRun SavedAt(const UndoStep& step, uint64_t to) {
  return {step.saved.fd(), step.saved.offset(), step.saved.length(), to};
}

// The old bytes over the page, in one write; put back as they are now when
// the write fails part of the way.
UndoOutcome WriteOldBytes(Editor& ed, const UndoStep& step) {
  const TerminationGuard guard;
  std::string now(step.old_bytes.size(), '\0');
  if (const FileOutcome read = ed.files.ReadAt(kEditedFile, step.position + 1, now); !read)
    return Failed(status::kWriteFailedUnchanged.With(ReasonText(read.error().error)));
  if (const FileOutcome written = ed.files.WriteAt(kEditedFile, step.position + 1, step.old_bytes);
      !written) {
    const bool back = ed.files.LastWriteDone() == 0 ||
                      static_cast<bool>(ed.files.WriteAt(kEditedFile, step.position + 1, now));
    const StatusText& text = back ? status::kWriteFailedUnchanged : status::kWriteFailedPartly;
    return {back ? UndoEnd::kUnchanged : UndoEnd::kLost,
            text.With(ReasonText(written.error().error))};
  }
  if (const FileOutcome flushed = ed.files.Flush(kEditedFile); !flushed)
    return {UndoEnd::kDone, status::kFlushFailed.With(ReasonText(flushed.error().error))};
  return {};
}

// A page write that only added bytes after the old end: one cut takes them off.
UndoOutcome CutToOldLength(Editor& ed, const UndoStep& step) {
  const TerminationGuard guard;
  if (const FileOutcome cut = ed.files.SetLength(kEditedFile, step.old_length); !cut)
    return Failed(status::kWriteFailedUnchanged.With(ReasonText(cut.error().error)));
  if (const FileOutcome flushed = ed.files.Flush(kEditedFile); !flushed)
    return {UndoEnd::kDone, status::kFlushFailed.With(ReasonText(flushed.error().error))};
  return {};
}

// The file's length as this editor left it: every undo is held to that stamp
// (the rebuild's read_as, the check before), so no fstat of its own can fail
// and make a wrong plan.
uint64_t LengthLeft(const Editor& ed) {
  return ed.history.LeftAs() ? ed.history.LeftAs()->length : 0;
}

UndoOutcome UndoPageWrite(Editor& ed, const UndoStep& step) {
  if (LengthLeft(ed) == step.old_length) return WriteOldBytes(ed, step);
  if (step.saved.empty()) return CutToOldLength(ed, step);
  // It grew the file and overwrote bytes of it: no one call puts both back.
  return Rebuilt(
      ed, RebuildPlan{.head_length = step.position, .inserted = SavedAt(step, step.position)});
}

UndoOutcome UndoDelete(Editor& ed, const UndoStep& step) {
  const uint64_t length = LengthLeft(ed);
  return Rebuilt(ed, RebuildPlan{.head_length = step.position,
                                 .has_tail = step.position < length,
                                 .tail_source = step.position,
                                 .tail_target = step.position + step.saved.length(),
                                 .inserted = SavedAt(step, step.position)});
}

UndoOutcome UndoInsert(Editor& ed, const UndoStep& step) {
  const uint64_t length = LengthLeft(ed);
  const uint64_t after = step.position + step.count;
  return Rebuilt(ed, RebuildPlan{.head_length = step.position,
                                 .has_tail = after < length,
                                 .tail_source = after,
                                 .tail_target = step.position});
}

UndoOutcome UndoCut(Editor& ed, const UndoStep& step) {
  return Rebuilt(
      ed, RebuildPlan{.head_length = step.position, .inserted = SavedAt(step, step.position)});
}

UndoOutcome UndoExtend(Editor& ed, const UndoStep& step) {
  return Rebuilt(ed, RebuildPlan{.head_length = step.old_length});
}

struct UndoRow {
  ChangeKind kind;
  UndoOutcome (*undo)(Editor& ed, const UndoStep& step);
};

constexpr UndoRow kUndoRows[] = {
    {ChangeKind::kPageWrite, UndoPageWrite}, {ChangeKind::kDelete, UndoDelete},
    {ChangeKind::kInsert, UndoInsert},       {ChangeKind::kCut, UndoCut},
    {ChangeKind::kExtend, UndoExtend},
};

// ---- Redo: the change made again from what its step kept ---------------------

// The new bytes over the page again, in one write (which also grows the file
// as the change did); put back as they were when it fails part of the way.
UndoOutcome RewritePage(Editor& ed, const UndoStep& step) {
  const TerminationGuard guard;
  const uint64_t length = ed.files.FileLength(kEditedFile);
  const uint64_t in_file = step.position < length ? length - step.position : 0;
  std::string now(std::min<uint64_t>(in_file, step.new_bytes.size()), '\0');
  if (const FileOutcome read = ed.files.ReadAt(kEditedFile, step.position + 1, now); !read)
    return Failed(status::kWriteFailedUnchanged.With(ReasonText(read.error().error)));
  if (const FileOutcome written = ed.files.WriteAt(kEditedFile, step.position + 1, step.new_bytes);
      !written) {
    bool back = ed.files.LastWriteDone() == 0 ||
                static_cast<bool>(ed.files.WriteAt(kEditedFile, step.position + 1, now));
    if (ed.files.FileLength(kEditedFile) > length)
      back = static_cast<bool>(ed.files.SetLength(kEditedFile, length)) && back;
    const StatusText& text = back ? status::kWriteFailedUnchanged : status::kWriteFailedPartly;
    return {back ? UndoEnd::kUnchanged : UndoEnd::kLost,
            text.With(ReasonText(written.error().error))};
  }
  if (const FileOutcome flushed = ed.files.Flush(kEditedFile); !flushed)
    return {UndoEnd::kDone, status::kFlushFailed.With(ReasonText(flushed.error().error))};
  return {};
}

UndoOutcome DeleteAgain(Editor& ed, const UndoStep& step) {
  const uint64_t length = ed.files.FileLength(kEditedFile);
  const uint64_t after = step.position + step.count;
  return Rebuilt(ed, RebuildPlan{.head_length = step.position,
                                 .has_tail = after < length,
                                 .tail_source = after,
                                 .tail_target = step.position});
}

UndoOutcome InsertAgain(Editor& ed, const UndoStep& step) {
  const uint64_t length = ed.files.FileLength(kEditedFile);
  return Rebuilt(ed, RebuildPlan{.head_length = step.position,
                                 .has_tail = step.position < length,
                                 .tail_source = step.position,
                                 .tail_target = step.position + step.count});
}

// A cut or a lengthening: the file ends where the change made it end.
UndoOutcome EndAgain(Editor& ed, const UndoStep& step) {
  return Rebuilt(ed, RebuildPlan{.head_length = step.position});
}

constexpr UndoRow kRedoRows[] = {
    {ChangeKind::kPageWrite, RewritePage}, {ChangeKind::kDelete, DeleteAgain},
    {ChangeKind::kInsert, InsertAgain},    {ChangeKind::kCut, EndAgain},
    {ChangeKind::kExtend, EndAgain},
};

UndoOutcome MakeAgain(Editor& ed, const UndoStep& step) {
  for (const UndoRow& row : kRedoRows)
    if (row.kind == step.kind) return row.undo(ed, step);
  return Failed(std::string(status::kNothingToRedo.text));
}

UndoOutcome TakeBack(Editor& ed, const UndoStep& step) {
  for (const UndoRow& row : kUndoRows)
    if (row.kind == step.kind) return row.undo(ed, step);
  return Failed(std::string(status::kNothingToUndo.text));
}

void ShowHistoryNote(Editor& ed, std::string_view text) {
  ShowStatusLine(ed, kHistoryRow, text);
}

// Why no undo may go now; empty when it may.
std::string Refusal(Editor& ed, size_t steps, const StatusText& nothing) {
  if (steps == 0 || !ed.history.LeftAs()) return std::string(nothing.text);
  if (!ed.files.IsOpen(kEditedFile))
    return RebuildMessage(FileError{FileStep::kNotOpen, 0, ed.FileName});
  if (ed.files.Mode(kEditedFile) != OpenMode::kReadWrite)
    return RebuildMessage(FileError{FileStep::kReadOnly, 0, ed.FileName});
  int error = 0;
  switch (ed.files.Check(kEditedFile, ed.FileName, *ed.history.LeftAs(), error)) {
    case StampCheck::kSame:
      return "";
    case StampCheck::kNameMoved:
      return std::string(status::kUndoNameMoved.text);
    case StampCheck::kCannotTell:
      return status::kCheckFailed.With(ReasonText(error));
    case StampCheck::kChanged:
      break;
  }
  return std::string(status::kUndoChanged.text);
}

// The permission bits the file had before the step, when the change itself
// took some (a write clears set-id bits) and nobody changed them since: a
// chmod of another program's stays.
void GiveModeBack(Editor& ed, const UndoStep& step) {
  if (step.new_mode == step.old_mode) return;
  const int fd = ed.files.Descriptor(kEditedFile);
  if (const std::optional<uint32_t> mode = PermissionBits(fd); mode && *mode == step.new_mode)
    SetPermissionBits(fd, step.old_mode);
}

// Whether the history still leads to the file as it is just before a change:
// another program's change since the last step makes every step wrong.
void CheckStillLeadsHere(Editor& ed, const std::optional<FileStamp>& before) {
  const std::optional<FileStamp>& left = ed.history.LeftAs();
  if (!left || (before && *before == *left)) return;
  if (ed.history.count() > 0) ShowHistoryNote(ed, status::kHistoryFileChanged.text);
  ed.history.Clear();
}

// Saves the run, making room by dropping the oldest steps when a copy would
// pass the bound.
void SaveForUndo(Editor& ed, PendingChange& change, uint64_t from, uint64_t length) {
  const int fd = ed.files.Descriptor(kEditedFile);
  for (;;) {
    FileError error;
    const SaveResult result = SaveRun(fd, ed.FileName, from, length,
                                      SaveBound{ed.history.HeldBytes()}, change.step.saved, error);
    if (result == SaveResult::kSaved) return;
    if (result == SaveResult::kNoRoom && ed.history.DropOldestHoldingDisk()) {
      ShowHistoryNote(ed, status::kOldestDropped.text);
      continue;
    }
    change.not_kept =
        result == SaveResult::kNoRoom ? FileError{FileStep::kWrite, ENOSPC, {}} : error;
    return;
  }
}

}  // namespace

PendingChange BeginChange(Editor& ed, ChangeKind kind, uint64_t position, uint64_t count,
                          uint64_t saved_from, uint64_t saved_length) {
  PendingChange change;
  change.step.kind = kind;
  change.step.position = position;
  change.step.count = count;
  const FileOutcome length = ed.files.ReadLength(kEditedFile, change.step.old_length);
  change.step.address_mode = ed.view.HexAddressMode;
  change.before = ed.files.Stamp(kEditedFile);
  // A step whose old length is not known could not be taken back exactly.
  if (!length) change.not_kept = length.error();
  const int fd = ed.files.Descriptor(kEditedFile);
  const std::optional<uint32_t> mode = fd >= 0 ? PermissionBits(fd) : std::nullopt;
  change.step.old_mode = mode.value_or(0);
  if (!change.before || !mode) change.not_kept = FileError{FileStep::kRead, errno, ed.FileName};
  CheckStillLeadsHere(ed, change.before);
  if (!change.not_kept && saved_length > 0) SaveForUndo(ed, change, saved_from, saved_length);
  return change;
}

void ChangeMade(Editor& ed, PendingChange&& change) {
  const bool page_write = change.step.kind == ChangeKind::kPageWrite;
  if (!page_write) ShowStatusLine(ed, kDoneRow, StepText(change.step));
  const std::optional<FileStamp> after = ed.files.Stamp(kEditedFile);
  if (change.not_kept || !after) {
    const int error = change.not_kept ? change.not_kept->error : errno;
    ShowHistoryNote(ed, status::kHistoryNotKept.With(ReasonText(error)));
    ed.history.Clear();
    if (after) ed.history.SetLeftAs(*after);
    return;
  }
  change.step.new_mode =
      PermissionBits(ed.files.Descriptor(kEditedFile)).value_or(change.step.old_mode);
  if (!ed.history.Push(std::move(change.step), *after))
    ShowHistoryNote(ed, status::kOldestDroppedCount.text);
}

void ChangeRolledBack(Editor& ed, const PendingChange& change) {
  const std::optional<FileStamp> now = ed.files.Stamp(kEditedFile);
  if (change.before && ed.history.LeftAs() == change.before && now) ed.history.SetLeftAs(*now);
}

void ChangeLeftUnknown(Editor& ed) {
  ed.history.Clear();
}

// What an undo and a redo do alike once their step was tried: say why it
// failed, or record where the file now stands and say what was done.
using RecordStep = void (UndoHistory::*)(const FileStamp&);
void EndStep(Editor& ed, const UndoOutcome& outcome, const std::string& done_text,
             RecordStep record) {
  if (!outcome.message.empty()) ShowStatusMessage(ed, outcome.message);
  if (outcome.end == UndoEnd::kDone) {
    if (const std::optional<FileStamp> after = ed.files.Stamp(kEditedFile)) {
      (ed.history.*record)(*after);
    } else {
      ed.history.Clear();
    }
    ShowStatusLine(ed, kDoneRow, done_text);
  } else if (outcome.end == UndoEnd::kLost) {
    ed.history.Clear();
  }
  ed.view.ReloadSkip = 0;
  ShowFileSize(ed);
}

void UndoLastChange(Editor& ed) {
  if (const std::string refusal = Refusal(ed, ed.history.count(), status::kNothingToUndo);
      !refusal.empty())
    return ShowStatusMessage(ed, refusal);
  UndoStep& step = ed.history.Last();
  const UndoOutcome outcome = TakeBack(ed, step);
  if (outcome.end == UndoEnd::kDone) GiveModeBack(ed, step);
  EndStep(ed, outcome, status::kUndone.With(StepText(step)), &UndoHistory::PopLast);
}

void RedoLastUndo(Editor& ed) {
  if (const std::string refusal = Refusal(ed, ed.history.RedoCount(), status::kNothingToRedo);
      !refusal.empty())
    return ShowStatusMessage(ed, refusal);
  UndoStep& step = ed.history.LastUndone();
  const UndoOutcome outcome = MakeAgain(ed, step);
  EndStep(ed, outcome, status::kRedone.With(StepText(step)), &UndoHistory::Redone);
}

}  // namespace he
