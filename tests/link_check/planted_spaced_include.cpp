// A view-room object that includes the help room's text with the directive
// spelled apart; the view room's include folder holds no help room, so the
// header is not found at all.
// The spacing is the plant: clang-format leaves it.
// clang-format off
#  include "help/help_text.h"
// clang-format on

namespace he {

size_t PlantedHelpLength() {
  return kHelpText.size();
}

}  // namespace he
