// The editor room's own commands and the screen pieces every feature shares.
// The features' commands are declared in their own rooms (view/commands.h,
// ...); only the app room's key table names them.
#pragma once

#include <string_view>

#include "editor/editor.h"

namespace he {

// The small commands of the main loop.
void StorePage(Editor& ed);          // F9: keep the page aside
void RecallPage(Editor& ed);         // F10: show the kept page again
void ToggleAddressMode(Editor& ed);  // q: hexadecimal or decimal addresses

// Draws PageBuffer as a hex dump at PagePosition and shades the bytes beyond
// the end of the file.
void RenderPage(Editor& ed);
// The same with the file's length as the caller has just learnt it (the page
// read's own look at the file), which saves asking the file again.
void RenderPage(Editor& ed, uint64_t length);
void DrawShadow(Editor& ed, int left, int bottom, int right, int top);
void ShowFileSize(Editor& ed);     // the size display on rows 39 and 41
void ShowFileNameBar(Editor& ed);  // row 2
// A message for the user in the status area (row 40 from column 26), for the
// failures the editor reports; leaves the colours at 7 on 1.
void ShowStatusMessage(Editor& ed, std::string_view text);
// The same on another row of the status area (kHistoryRow, kDoneRow).
void ShowStatusLine(Editor& ed, int row, std::string_view text);
// Opens ed.FileName as file number 1, for reading only when the editor was
// started so.
FileOutcome OpenEditedFile(Editor& ed);
// The fixed frame again (title, name bar, legends, blank rows, size display),
// after an answer ran over it or scrolled it away; leaves the status area, the
// page, the cursor and the colours as they are.
void RedrawFrame(Editor& ed);
// Why the open failed ("Openen mislukt (...)"), in the status area.
void ShowOpenFailure(Editor& ed, const FileOutcome& failed);

}  // namespace he
