// The fixed pieces of the frame that several commands redraw.
#include <cerrno>
#include <string>
#include <utility>

#include "editor/commands.h"
#include "editor/conversions.h"
#include "editor/reason_text.h"
#include "editor/status_texts.h"
#include "screen/cp437.h"

namespace he {

namespace {
constexpr int kNameBarWidth = 79;  // columns 2 to 80
constexpr int kMessageColour = kYellow;
constexpr std::string_view kReadOnlyMark = " [alleen lezen]";
constexpr std::string_view kUnknownLength = " ?";

// Why a file may not be written that the mark itself says: no write access,
// a read-only file system or file. Any other reason is named beside it.
bool MarkSaysWhy(int refusal) {
  return refusal == 0 || refusal == EACCES || refusal == EPERM || refusal == EROFS ||
         refusal == ETXTBSY;
}

// A size text with the blanks that wipe a longer one, up to the status area
// and never into it: a message there stays whole.
std::string SizeField(std::string text, int first_col) {
  const size_t width = static_cast<size_t>(kStatusCol - first_col);
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// The size display when the length cannot be read: no number that could be
// taken for the file's, and why in the hexadecimal one's place.
void ShowUnknownSize(Editor& ed, int error) {
  TextScreen& s = ed.screen;
  s.PlaceCursor(kSizeDecimalRow, kSizeDecimalCol);
  s.PrintText(SizeField(std::string(kUnknownLength) + " bytes", kSizeDecimalCol));
  s.SetColours(kMessageColour, kBlue);
  s.PlaceCursor(kSizeHexRow, kSizeHexCol);
  s.PrintText(SizeField(status::kSizeUnknown.With(ReasonText(error)), kSizeHexCol));
  s.SetColours(kLightGrey, kBlue);
}
}  // namespace

void ShowFileSize(Editor& ed) {
  TextScreen& s = ed.screen;
  uint64_t length = 0;
  const FileOutcome known = ed.files.ReadLength(kEditedFile, length);
  s.SetColours(kLightGrey, kBlue);
  if (!known && ed.files.IsOpen(kEditedFile)) return ShowUnknownSize(ed, known.error().error);
  s.PlaceCursor(kSizeDecimalRow, kSizeDecimalCol);
  // A leading blank, as for any number that is not negative, for all 64 bits.
  std::string decimal(1, ' ');
  decimal.append(DecimalText(length)).append(" bytes");
  s.PrintText(SizeField(std::move(decimal), kSizeDecimalCol));
  s.PlaceCursor(kSizeHexRow, kSizeHexCol);
  s.PrintText(SizeField(HexText(length) + " hex.", kSizeHexCol));
}

void ShowFileNameBar(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kBlue, kLightGrey);
  s.PlaceCursor(kFileNameRow, 1);
  s.PrintText(Blanks(kScreenCols), true);
  s.PlaceCursor(kFileNameRow, 2);
  std::string shown = CellTextOfUtf8(ed.FileName);
  // Whatever made it so (-r, no write permission, an immutable or append-only
  // file, a read-only mount): the user learns it before editing, not at F2.
  if (ed.ReadOnly || ed.files.Mode(kEditedFile) == OpenMode::kReadOnly) shown += kReadOnlyMark;
  if (const int refusal = ed.files.ReadWriteRefusal(kEditedFile); !MarkSaysWhy(refusal))
    shown += " (" + ReasonText(refusal) + ")";
  s.PrintCells(RightText(shown, kNameBarWidth), true);
  s.SetColours(kLightGrey, kBlue);
}

void ShowStatusMessage(Editor& ed, std::string_view text) {
  ShowStatusLine(ed, kPromptRow, text);
}

void ShowStatusLine(Editor& ed, int row, std::string_view text) {
  TextScreen& s = ed.screen;
  s.SetColours(kMessageColour, kBlue);
  s.PlaceCursor(row, kStatusCol);
  std::string line(text.substr(0, kStatusWidth));
  line.resize(kStatusWidth, ' ');
  s.PrintCells(line);  // a message may carry a name or a typed text
  s.SetColours(kLightGrey, kBlue);
}

FileOutcome OpenEditedFile(Editor& ed) {
  ed.search.LastHit.reset();  // a hit of the file left behind
  return ed.ReadOnly ? ed.files.OpenBinaryReadOnly(ed.FileName, kEditedFile)
                     : ed.files.OpenBinary(ed.FileName, kEditedFile);
}

void ShowOpenFailure(Editor& ed, const FileOutcome& failed) {
  ShowStatusMessage(ed, status::kOpenFailed.With(ReasonText(failed.error().error)));
}

}  // namespace he
