// The editor's side of a rebuild: the files room does the work, this turns its
// outcome into the message the status area shows.
#include "editor/rebuild.h"

#include "editor/commands.h"
#include "editor/page_read.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"

namespace he {

std::string RebuildMessage(const FileError& error) {
  if (!error) return "";
  for (const RebuildStepText& s : kRebuildStepTexts)
    if (s.step == error.step) return s.text.With(ReasonText(error.error));
  return status::kRebuildFailed.With(ReasonText(error.error));
}

bool MadeDespite(const FileError& error) {
  return error.step == FileStep::kNotDurable || error.step == FileStep::kReopenedReadOnly;
}

FileError RebuildFile(Editor& ed, const RebuildPlan& plan) {
  return RebuildFile(ed.files, kEditedFile, ed.FileName, plan);
}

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
  const FileError error = RebuildFile(ed, plan);
  if (error) ShowStatusMessage(ed, RebuildMessage(error));
  if (!error && links > 1) ShowStatusMessage(ed, status::kOtherNamesKeepOld.text);
  ShowFileNameBar(ed);  // a reopen for reading only shows at once
  return !error || MadeDespite(error);
}

}  // namespace he
