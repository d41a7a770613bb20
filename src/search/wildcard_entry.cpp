// The "x" command: another byte value becomes the search wildcard.
#include "editor/commands.h"
#include "editor/status_texts.h"
#include "search/commands.h"

namespace he {

void AskWildcardChar(Editor& ed) {
  ed.screen.SetColours(kLightGrey, kBlue);
  ed.screen.PlaceCursor(kPromptRow, status::kWildcardQuestion.col);
  ed.texts.InputText = ed.screen.InputLine(status::kWildcardQuestion.text);
  // An empty answer makes byte 0 the wildcard; only the first byte counts.
  ed.search.WildcardChar =
      ed.texts.InputText.empty() ? 0 : static_cast<uint8_t>(ed.texts.InputText[0]);
}

}  // namespace he
