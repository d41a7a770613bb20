// Start-up, the main loop with its dispatch tables, and the exit steps.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "editor/editor.h"

namespace he {

using Command = void (*)(Editor&);

// How a key string is compared with a table's key: single-letter commands
// take either case, the search keys only as typed.
enum class KeyMatch { kExactly, kEitherCase };

struct KeyCommand {
  std::string_view key;  // a key string: one byte, or 255 + extended code
  KeyMatch match;
  Command action;
};

// The keys the main loop dispatches. The app room names the commands, so the
// editor room calls no feature room.
using KeyTable = std::span<const KeyCommand>;

// Sets the variables, draws the frame, opens the file and shows its size.
void StartUp(Editor& ed, const std::string& command_line);
// One pass: read the page unless skipped, render, wait for a key, blank the
// status area, dispatch by the table. Returns false when the key ends the loop.
bool MainLoopPass(Editor& ed, KeyTable key_table);
// Start-up, the loop until Escape or the end of input, and the exit steps.
// Returns the exit code.
int RunEditor(Editor& ed, const std::string& command_line, KeyTable key_table);

}  // namespace he
