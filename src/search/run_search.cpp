// Placeholder until the command lands: the key does nothing.
#include "shell/commands.h"
#include "search/search.h"
#include "restructure/rebuild.h"

namespace he {

void RunSearch(Editor&) {}
void AskWildcardChar(Editor&) {}
}  // namespace he
