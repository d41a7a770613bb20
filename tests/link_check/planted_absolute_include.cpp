// A view-room object that names the help room's header by its absolute path
// (HE_PLANTED_HELP_HEADER) and instantiates a template of the standard
// library on its table: only the compile's dependency file shows it.
#include HE_PLANTED_HELP_HEADER

namespace he {

size_t PlantedHelpLines() {
  return std::size(kHelpText);
}

}  // namespace he
