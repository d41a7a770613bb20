// What failed while the terminal was set up: the step and the system's error
// number. The terminal room reports it; the app room words it for stderr.
#pragma once

#include <cstdint>

#include "base/outcome.h"

namespace he {

enum class TerminalStep : uint8_t {
  kNone,
  kReadSettings,  // tcgetattr: the terminal's settings could not be read
  kWakePipe,      // the pipe that wakes the input wait on a resize
  kRawMode,       // tcsetattr: the terminal refused raw mode
};

struct TerminalError {
  TerminalStep step = TerminalStep::kNone;
  int error = 0;  // errno of the failed call
};

// What a step of the set-up gives back: ok(), or the step that failed.
using TerminalOutcome = Outcome<TerminalError>;

}  // namespace he
