// The main loop's key table: every key and the command it calls.
#pragma once

#include "editor/main_loop.h"

namespace he {

KeyTable CommandKeys();

}  // namespace he
