#pragma once

#include "editor/editor.h"

namespace he {

// The "x" command: asks for another wildcard character.
void AskWildcardChar(Editor& ed);

}  // namespace he
