// "i": go to a typed address, read in the current address mode.
#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/status_texts.h"
#include "view/commands.h"

namespace he {

namespace {
// Where an address no file can reach (negative, 2^63 or more) takes the page:
// far beyond the end of any real file, whose offsets stop below 2^63. A
// whole number typed lands exactly, also above 2^53.
constexpr uint64_t kFarBeyondEnd = 1ull << 63;
constexpr int kAddressFieldWidth = 41;  // columns 40 to 80
}  // namespace

void EnterAddress(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kLightGrey, kBlue);
  s.PlaceCursor(kPromptRow, status::kAddressQuestion.col);
  ed.texts.InputText = s.InputLine(status::kAddressQuestion.text);
  const TypedNumber typed = ParseTypedNumber(ed.view.HexAddressMode == 1 ? "&h" + ed.texts.InputText
                                                                         : ed.texts.InputText);
  uint64_t position = 0;
  ed.view.PagePosition = RoundToUnsigned(typed, position) ? position : kFarBeyondEnd;
  s.PlaceCursor(kPromptRow, kAddressPromptCol);
  s.PrintText(Blanks(kAddressFieldWidth));
}

}  // namespace he
