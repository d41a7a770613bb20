// The editor's side of a rebuild: the files room does the work, this turns its
// outcome into the message the status area shows.
#include "editor/rebuild.h"

#include "editor/commands.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"

namespace he {

std::string RebuildMessage(const FileError& error) {
  if (!error) return "";
  for (const RebuildStepText& s : kRebuildStepTexts)
    if (s.step == error.step) return s.text.With(ReasonText(error.error));
  return status::kRebuildFailed.With(ReasonText(error.error));
}

FileError RebuildFile(Editor& ed, const RebuildPlan& plan) {
  return RebuildFile(ed.files, kEditedFile, ed.FileName, plan);
}

bool RebuildShowingFailure(Editor& ed, const RebuildPlan& plan) {
  const FileError error = RebuildFile(ed, plan);
  if (error) ShowStatusMessage(ed, RebuildMessage(error));
  return !error;
}

}  // namespace he
