// A view-room object that includes the help room's text with the directive
// spelled apart; the view room's include folder holds no help room, so the
// header is not found at all.
#  include "help/help_text.h"

namespace he {

size_t PlantedHelpLength() {
  return kHelpText.size();
}

}  // namespace he
