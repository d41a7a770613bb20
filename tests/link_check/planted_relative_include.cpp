// A view-room object that reaches the help room's text as a file of src/view
// and uses it only in the header's own inline constants: nothing for the
// linker to see, so the compile's room check must refuse it.
#include "../help/help_text.h"  // NOLINT: planted

namespace he {

size_t PlantedHelpLength() {
  return kHelpEndMarker.size();
}

}  // namespace he
