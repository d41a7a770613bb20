// The search request: the hint of the previous entry, the prompt, the
// hexadecimal conversion, the "-" for a negative search and the pattern limit.
#include <algorithm>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/status_texts.h"
#include "screen/cp437.h"
#include "search/search_stages.h"

namespace he::search {

namespace {

constexpr int kPromptCol = kStatusCol;
constexpr int kHintBlanks = 45;   // columns 36 to 80
constexpr int kEntryBlanks = 40;  // columns 36 to 75
constexpr size_t kHexGroup = 3;   // two digits and a separator
constexpr char kNegativeEntry[] = "-";

void ShowHint(Editor& ed) {
  TextScreen& s = ed.screen;
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(Blanks(kHintBlanks));
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintCells(ed.search.HexSearch == 1 ? ed.search.LastSearchText
                                        : CellTextOfUtf8(ed.search.LastSearchText));
}

// An empty hexadecimal entry repeats the stored bytes as they are: they are
// the previous pattern, not hexadecimal text.
void AskHex(Editor& ed) {
  ed.texts.InputText = ed.screen.InputLine(status::kHexSearchQuestion.text);
  if (ed.texts.InputText.empty()) {
    ed.texts.InputText = ed.search.LastSearchText;
    return;
  }
  if (ed.texts.InputText != kNegativeEntry) ed.texts.InputText = HexEntryBytes(ed.texts.InputText);
}

// The effective entry stands alone on row 39, also when it came from the hint.
void AskText(Editor& ed) {
  TextScreen& s = ed.screen;
  ed.texts.InputText = s.InputLine(status::kTextSearchQuestion.text);
  if (ed.texts.InputText.empty()) ed.texts.InputText = ed.search.LastSearchText;
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintText(Blanks(kEntryBlanks));
  s.PlaceCursor(kSearchRow, kSearchHintCol);
  s.PrintCells(CellTextOfUtf8(ed.texts.InputText), true);
}

// The pattern's limit is in bytes; typed text loses whole characters to it,
// never the tail of one.
size_t PatternCut(const Editor& ed) {
  const std::string& text = ed.texts.InputText;
  size_t length = std::min<size_t>(text.size(), kMaxPatternLength);
  if (ed.search.HexSearch == 1 || length == text.size()) return length;
  size_t whole = 0;
  while (whole < length) {
    const size_t next = Utf8CharLength(std::string_view(text).substr(whole));
    if (next == 0) return length;  // not UTF-8: bytes as they are
    if (whole + next > length) break;
    whole += next;
  }
  return whole;
}

void StorePattern(Editor& ed) {
  const size_t length = PatternCut(ed);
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
  // A long entry may have run over the frame: it is whole again before the
  // scan and the hit display, which keep the screen until a key.
  RedrawFrame(ed);
  ed.screen.PlaceCursor(0, 0, 0);
  StorePattern(ed);
}

}  // namespace he::search
