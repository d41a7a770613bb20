// Switching the editor to another (or a new) file under file number 1.
#include <string_view>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/reason_text.h"
#include "files/file_layer.h"

namespace he {

namespace {

constexpr std::string_view kOpenQuestion = "Open file: ";
constexpr std::string_view kOpenFailed = "Openen mislukt (";
constexpr std::string_view kNoFileNow = "): geen bestand open";

void ShowOpenFailure(Editor& ed) {
  ShowStatusMessage(
      ed, std::string(kOpenFailed) + ReasonText(ed.files.LastError()) + std::string(kNoFileNow));
}

}  // namespace

void OpenOtherFile(Editor& ed) {
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.screen.PlaceCursor(kPromptRow, kStatusCol);
  ed.texts.InputText = ed.screen.InputLine(kOpenQuestion);
  bool opened = true;
  if (!ed.texts.InputText.empty()) {
    ed.FileName = ed.texts.InputText;  // exactly as typed
    ed.files.CloseFile(kEditedFile);
    opened = ed.files.OpenBinary(ed.FileName, kEditedFile);
    ShowFileNameBar(ed);
    ed.screen.SetColours(kLightGrey, kBlue);
  }
  ed.screen.PlaceCursor(kPromptRow, kStatusCol);
  ed.screen.PrintText(Blanks(kStatusWidth));
  if (!opened) ShowOpenFailure(ed);
  ed.screen.SetColours(kLightGrey, kBlue);
  ShowFileSize(ed);
}

}  // namespace he
