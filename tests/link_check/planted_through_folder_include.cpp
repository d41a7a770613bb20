// A view-room object that climbs out of the view room's own include folder:
// "view/../help/" follows the folder's link to src/view and then goes up, to
// a room the folder does not hold. Only the compile's dependency file shows it.
#include "view/../help/help_text.h"

namespace he {

size_t PlantedHelpLength() {
  return kHelpEndMarker.size();
}

}  // namespace he
