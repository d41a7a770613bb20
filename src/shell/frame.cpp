// The fixed pieces of the frame that several commands redraw.
#include "editor/commands.h"
#include "editor/conversions.h"

namespace he {

namespace {
constexpr int kNameBarWidth = 79;  // columns 2 to 80
constexpr int kMessageColour = kYellow;
}  // namespace

// With no file open FileLength gives 0, and the size is shown as 0 bytes.
void ShowFileSize(Editor& ed) {
  TextScreen& s = ed.screen;
  const uint64_t length = ed.files.FileLength(kEditedFile);
  s.SetColours(kLightGrey, kBlue);
  s.PlaceCursor(kSizeDecimalRow, kSizeDecimalCol);
  s.PrintText(" ");  // PrintNumber's blank, for all 64 bits
  s.PrintText(DecimalText(length));
  // The trailing blanks wipe digits left by a longer number, as when 1000000 gives way to 5.
  s.PrintText(" bytes            ");
  s.PlaceCursor(kSizeHexRow, kSizeHexCol);
  s.PrintText(HexText(length));
  s.PrintText(" hex.             ");
}

void ShowFileNameBar(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kBlue, kLightGrey);
  s.PlaceCursor(kFileNameRow, 1);
  // Blanking the full row first also colours column 1, which the name does not cover.
  s.PrintText(Blanks(kScreenCols), true);
  s.PlaceCursor(kFileNameRow, 2);
  s.PrintText(RightText(ed.FileName, kNameBarWidth), true);
  s.SetColours(kLightGrey, kBlue);
}

void ShowStatusMessage(Editor& ed, std::string_view text) {
  TextScreen& s = ed.screen;
  s.SetColours(kMessageColour, kBlue);
  s.PlaceCursor(kPromptRow, kStatusCol);
  std::string line(text.substr(0, kStatusWidth));
  // Padding to the full width erases a longer earlier message; an empty text clears the area.
  line.resize(kStatusWidth, ' ');
  s.PrintText(line);
  s.SetColours(kLightGrey, kBlue);
}

}  // namespace he
