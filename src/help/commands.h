// The help room's command.
#pragma once

#include "editor/editor.h"

namespace he {

void ShowHelp(Editor& ed);

}  // namespace he
