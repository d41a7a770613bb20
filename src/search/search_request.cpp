// The search request: the hint of the previous entry, the prompt, the
// hexadecimal conversion, the "-" for a negative search and the pattern limit.
#include <algorithm>

#include "editor/conversions.h"
#include "search/search_stages.h"

namespace he::search {

namespace {

constexpr int kPromptCol = kStatusCol;
constexpr int kHintBlanks = 45;   // columns 36 to 80
constexpr int kEntryBlanks = 40;  // columns 36 to 75
constexpr size_t kHexGroup = 3;   // two digits and a separator
constexpr char kTextPrompt[] = "Zoek (A): ";
constexpr char kHexPrompt[] = "Zoek (H): ";
constexpr char kNegativeEntry[] = "-";

void ShowHint(Editor& ed) {
  TextScreen& s = ed.screen;
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(Blanks(kHintBlanks));
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(ed.search.LastSearchText);
}

// An empty hexadecimal entry repeats the stored bytes as they are: they are
// the previous pattern, not hexadecimal text.
void AskHex(Editor& ed) {
  ed.texts.InputText = ed.screen.InputLine(kHexPrompt);
  if (ed.texts.InputText.empty()) {
    ed.texts.InputText = ed.search.LastSearchText;
    return;
  }
  if (ed.texts.InputText != kNegativeEntry) ed.texts.InputText = HexEntryBytes(ed.texts.InputText);
}

// The effective entry stands alone on row 39, also when it came from the hint.
void AskText(Editor& ed) {
  TextScreen& s = ed.screen;
  ed.texts.InputText = s.InputLine(kTextPrompt);
  if (ed.texts.InputText.empty()) ed.texts.InputText = ed.search.LastSearchText;
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(Blanks(kEntryBlanks));
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(ed.texts.InputText, true);
}

void StorePattern(Editor& ed) {
  const size_t length = std::min<size_t>(ed.texts.InputText.size(), kMaxPatternLength);
  ed.texts.InputText.resize(length);
  ed.search.PatternLength = static_cast<int64_t>(length);
  std::copy_n(ed.texts.InputText.begin(), length, ed.search.SearchPattern.begin());
}

}  // namespace

std::string HexEntryBytes(std::string_view entry) {
  std::string bytes;
  for (size_t p = 0; p < entry.size(); p += kHexGroup) {
    const double value = ParseNumber("&h" + std::string(entry.substr(p, 2)));
    bytes += static_cast<char>(static_cast<uint8_t>(static_cast<int>(value)));
  }
  return bytes;
}

void EnterRequest(Editor& ed) {
  ShowHint(ed);
  for (;;) {
    ed.screen.PlaceCursor(kSearchRow, kPromptCol, 1);
    if (ed.search.HexSearch == 1)
      AskHex(ed);
    else
      AskText(ed);
    if (ed.texts.InputText != kNegativeEntry) break;
    ed.search.NegativeSearch = 1;
  }
  ed.search.LastSearchText = ed.texts.InputText;
  ed.screen.PlaceCursor(0, 0, 0);
  StorePattern(ed);
}

}  // namespace he::search
