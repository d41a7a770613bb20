// Placeholder until the command lands: the key does nothing.
#include "shell/commands.h"
#include "search/search.h"
#include "restructure/rebuild.h"

namespace he {

void DeleteBytes(Editor&) {}
void InsertBytes(Editor&) {}
void OpenOtherFile(Editor&) {}
std::string RebuildFile(Editor&, const RebuildPlan&) { return "Herbouwen is nog niet beschikbaar"; }
}  // namespace he
