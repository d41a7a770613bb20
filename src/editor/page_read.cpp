#include "editor/page_read.h"

#include <string>
#include <string_view>

#include "editor/commands.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"
#include "screen/screen_map.h"

namespace he {

void ReadShownPage(Editor& ed, uint64_t page_position) {
  ed.view.PageSource.reset();
  ed.view.PageReadError = 0;
  if (!ed.files.IsOpen(kEditedFile)) return;  // the page stays as it is
  // Taken before the read: a change made during it makes the stamp old, so
  // F2 refuses rather than trusting bytes read half before it.
  const std::optional<FileStamp> stamp = ed.files.Stamp(kEditedFile);
  if (!ed.files.ReadAt(kEditedFile, page_position + 1, ed.view.PageBuffer)) {
    ed.view.PageReadError = ed.files.LastError();
    return;
  }
  if (stamp) ed.view.PageSource = PageOrigin{*stamp, page_position, ed.view.PageBuffer};
}

void ShowPageReadFailure(Editor& ed) {
  if (ed.view.PageReadError == 0) return;
  ShowStatusMessage(ed, status::kPageReadFailed.With(ReasonText(ed.view.PageReadError)));
}

}  // namespace he
