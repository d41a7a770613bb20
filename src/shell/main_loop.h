// Start-up, the main loop with its dispatch tables, and the exit steps.
#pragma once

#include <string>

#include "editor/editor.h"

namespace he {

// Sets the variables, draws the frame, opens the file and shows its size.
void StartUp(Editor& ed, const std::string& command_line);
// One pass: read the page unless skipped, render, wait for a key, blank the
// status area, dispatch. Returns false when the key ends the loop.
bool MainLoopPass(Editor& ed);
// Start-up, the loop until Escape or the end of input, and the exit steps.
// Returns the exit code.
int RunEditor(Editor& ed, const std::string& command_line);

}  // namespace he
