// The restructure room's commands: delete, insert, open another file.
#pragma once

#include "editor/editor.h"

namespace he {

void DeleteBytes(Editor& ed);
void InsertBytes(Editor& ed);
void OpenOtherFile(Editor& ed);

}  // namespace he
