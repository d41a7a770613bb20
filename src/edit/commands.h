// The edit room's commands: edit mode and the write-back.
#pragma once

#include "editor/editor.h"

namespace he {

void EditPage(Editor& ed);
void WriteBack(Editor& ed);

}  // namespace he
