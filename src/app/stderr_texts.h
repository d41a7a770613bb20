// Every line the program writes on standard error, in one place and in Dutch:
// the system's own words appear only as the detail of a reason.
#pragma once

#include <string>
#include <string_view>

#include "terminal/terminal_error.h"

namespace he {

// An option the program does not know; the whole command line is refused.
std::string RefusalText(std::string_view word);
// Standard input or output is no terminal.
std::string NoTerminalText();
// The terminal could not be set up.
std::string TerminalFailedText(const TerminalError& error);
// --help or --version could not be written.
std::string OutputFailedText(int error);
// Memory ran out before the screen was set up: a constant, since making a
// text could fail as well.
inline constexpr std::string_view kNoMemoryAtStartText = "he: te weinig geheugen om te beginnen\n";

}  // namespace he
