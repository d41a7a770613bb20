// The view room's commands: moving through the file, typing an address.
#pragma once

#include "editor/editor.h"

namespace he {

void MovePageUp(Editor& ed);
void MovePageDown(Editor& ed);
void MoveLineUp(Editor& ed);
void MoveLineDown(Editor& ed);
void MoveByteLeft(Editor& ed);
void MoveByteRight(Editor& ed);
void MoveHome(Editor& ed);
void MoveEnd(Editor& ed);
void EnterAddress(Editor& ed);

}  // namespace he
