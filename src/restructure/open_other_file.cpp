// Switching the editor to another (or a new) file under file number 1.
#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/status_texts.h"
#include "restructure/commands.h"

namespace he {

void OpenOtherFile(Editor& ed) {
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.screen.PlaceCursor(kPromptRow, kStatusCol);
  ed.texts.InputText = ed.screen.InputLine(status::kOpenQuestion.text);
  FileOutcome opened;
  if (!ed.texts.InputText.empty()) {
    ed.FileName = ed.texts.InputText;  // exactly as typed
    ed.history.Clear();                // the history belongs to the file left
    ed.files.LeaveFile(kEditedFile);   // a file made by a typo goes again
    opened = OpenEditedFile(ed);       // read-only when the editor was started so
    ShowFileNameBar(ed);
    ed.screen.SetColours(kLightGrey, kBlue);
  }
  ed.screen.PlaceCursor(kPromptRow, kStatusCol);
  ed.screen.PrintText(Blanks(kStatusWidth));
  if (!opened) ShowOpenFailure(ed, opened);
  ed.screen.SetColours(kLightGrey, kBlue);
  ShowFileSize(ed);
}

}  // namespace he
