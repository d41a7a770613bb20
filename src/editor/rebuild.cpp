// The editor's side of a rebuild: the files room does the work, this turns its
// outcome into the message the status area shows.
#include "editor/rebuild.h"

#include <cerrno>

#include "editor/commands.h"
#include "editor/page_read.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"

namespace he {

std::string RebuildMessage(const FileOutcome& outcome) {
  if (outcome) return "";
  const FileError& error = outcome.error();
  for (const RebuildStepText& s : kRebuildStepTexts)
    if (s.step == error.step) return s.text.With(ReasonText(error.error));
  return status::kRebuildFailed.With(ReasonText(error.error));
}

bool MadeDespite(const FileOutcome& outcome) {
  const FileStep step = outcome.error().step;
  return !outcome && (step == FileStep::kNotDurable || step == FileStep::kReopenedReadOnly);
}

FileOutcome RebuildFile(Editor& ed, const RebuildPlan& plan) {
  return RebuildFile(ed.files, kEditedFile, ed.FileName, plan);
}

namespace {

bool DiskFull(const FileOutcome& outcome) {
  return !outcome && (outcome.error().error == ENOSPC || outcome.error().error == EDQUOT);
}

// The undo history gives its disk back, oldest step first, rather than
// let a change fail for want of room.
FileOutcome RebuildMakingRoom(Editor& ed, const RebuildPlan& plan) {
  FileOutcome rebuilt = RebuildFile(ed, plan);
  while (DiskFull(rebuilt) && ed.history.DropOldestHoldingDisk()) {
    ShowStatusLine(ed, kHistoryRow, status::kOldestDropped.text);
    rebuilt = RebuildFile(ed, plan);
  }
  return rebuilt;
}

}  // namespace

// A change made from the page shown is never blind: the file must still be
// as the page was read (when a page was read at all), and the rebuild holds
// it to that from its start to the rename. A file open for reading only hears
// the rebuild's own refusal.
bool RebuildShowingFailure(Editor& ed, RebuildPlan plan) {
  const bool page_seen = ed.view.PageSource || ed.view.PageReadError != 0;
  if (page_seen && ed.files.Mode(kEditedFile) == OpenMode::kReadWrite) {
    if (const std::string refusal = RefusalSinceRead(ed); !refusal.empty()) {
      ShowStatusMessage(ed, refusal);
      return false;
    }
    plan.read_as = ed.view.PageSource->stamp;
  }
  const uint64_t links = ed.files.Links(kEditedFile);
  const FileOutcome rebuilt = RebuildMakingRoom(ed, plan);
  if (!rebuilt) ShowStatusMessage(ed, RebuildMessage(rebuilt));
  if (rebuilt && links > 1) ShowStatusMessage(ed, status::kOtherNamesKeepOld.text);
  ShowFileNameBar(ed);  // a reopen for reading only shows at once
  return rebuilt.ok() || MadeDespite(rebuilt);
}

}  // namespace he
