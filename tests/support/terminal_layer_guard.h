// Puts the terminal room's real calls back at the end of a test.
#pragma once

#include "support/test_helpers.h"
#include "terminal/terminal_layer.h"

namespace he::test {

using TerminalLayerGuard = SeamGuard<TerminalLayer, ActiveTerminalLayer>;

}  // namespace he::test
