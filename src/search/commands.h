// The search room's commands.
#pragma once

#include "editor/editor.h"

namespace he {

// A search by the settings the key chose (HexSearch, SearchMask).
void RunSearch(Editor& ed);
void AskWildcardChar(Editor& ed);  // the "x" command: another wildcard character

}  // namespace he
