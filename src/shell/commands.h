// Every command the main loop dispatches, and the small shared screen pieces.
#pragma once

#include <string_view>

#include "editor/editor.h"

namespace he {

// view/
void RenderPage(Editor& ed);
void MovePageUp(Editor& ed);
void MovePageDown(Editor& ed);
void MoveLineUp(Editor& ed);
void MoveLineDown(Editor& ed);
void MoveByteLeft(Editor& ed);
void MoveByteRight(Editor& ed);
void MoveHome(Editor& ed);
void MoveEnd(Editor& ed);
void EnterAddress(Editor& ed);

// edit/
void EditPage(Editor& ed);
void WriteBack(Editor& ed);

// restructure/
void DeleteBytes(Editor& ed);
void InsertBytes(Editor& ed);
void OpenOtherFile(Editor& ed);

// search/
void RunSearch(Editor& ed);

// help/
void ShowHelp(Editor& ed);

// shell/ (shared screen pieces)
void DrawShadow(Editor& ed, int left, int bottom, int right, int top);
void ShowFileSize(Editor& ed);     // the size display on rows 39 and 41
void ShowFileNameBar(Editor& ed);  // row 2
// A message for the user in the status area (row 40 from column 26), for the
// failures the editor reports; leaves the colours at 7 on 1.
void ShowStatusMessage(Editor& ed, std::string_view text);

}  // namespace he
