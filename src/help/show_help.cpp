// F1: the help box over the page area, with its key names in yellow, closed by
// any key. Only the screen changes; the rows below the page are put back here,
// the page itself by the main loop's next pass.
#include <algorithm>
#include <string>
#include <string_view>

#include "editor/commands.h"
#include "help/commands.h"
#include "help/help_text.h"

namespace he {

namespace {

constexpr char kMarkStart = '~';
constexpr int kHelpFirstRow = 6;
constexpr int kHelpCol = 6;
constexpr int kHelpRightCol = 76;  // the shadow's column
constexpr int kHelpShadowRow = 38;
constexpr int kBlankRowAbove = 36;
constexpr int kBlankRowBelow = 38;

// Prints one help line: plain text in white, each "~N" run in yellow.
void PrintMarkedLine(TextScreen& s, std::string_view line) {
  size_t mark = line.find(kMarkStart);
  while (mark != std::string_view::npos && mark + 1 < line.size()) {
    s.SetColours(kWhite, kGreen);
    s.PrintText(line.substr(0, mark));
    const size_t count = static_cast<size_t>(line[mark + 1] - '0');
    line.remove_prefix(mark + 2);  // the "~" and its single digit
    s.SetColours(kYellow, kGreen);
    s.PrintText(line.substr(0, count));
    line.remove_prefix(std::min(count, line.size()));
    mark = line.find(kMarkStart);
  }
  s.SetColours(kWhite, kGreen);
  s.PrintText(line);
}

void PrintHelpBox(TextScreen& s) {
  s.PlaceCursor(kHelpFirstRow, kHelpCol);
  for (std::string_view line : kHelpText) {
    if (line == kHelpEndMarker) break;
    s.PlaceCursor(0, kHelpCol);
    PrintMarkedLine(s, line);
    s.NewLine();
  }
}

// Rows 36 to 38 as the frame has them: a blank row, the key legend, and row 38
// reprinted with its own characters to take the shadow off.
void RestoreRowsBelowPage(Editor& ed) {
  TextScreen& s = ed.screen;
  s.SetColours(kLightGrey, kBlue);
  s.PlaceCursor(kBlankRowAbove, 1);
  s.PrintText(std::string(kScreenCols, ' '));
  s.SetColours(kBlue, kLightGrey);
  s.PrintText(ed.texts.KeyBarTop);
  s.SetColours(kLightGrey, kBlue);
  std::string row;
  for (int col = 1; col <= kScreenCols; ++col)
    row += static_cast<char>(s.ReadCellChar(kBlankRowBelow, col));
  s.PrintText(row);
}

}  // namespace

void ShowHelp(Editor& ed) {
  PrintHelpBox(ed.screen);
  DrawShadow(ed, kHelpCol, kHelpShadowRow, kHelpRightCol, kHelpFirstRow);
  ed.screen.WaitKey();  // any key closes the help and is not acted on
  RestoreRowsBelowPage(ed);
}

}  // namespace he
