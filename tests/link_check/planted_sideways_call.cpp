// A view-room object that calls the edit room's write-back: linked like a
// view object, against the view room and below only, it must not link.
#include "editor/editor.h"

namespace he {

void WriteBack(Editor& ed);

void PlantedSidewaysCall(Editor& ed) {
  WriteBack(ed);
}

}  // namespace he

int main() {
  return 0;
}
