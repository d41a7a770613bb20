// Draws PageBuffer as a hex dump and shades the bytes beyond the end of the
// file by reading cells back and printing them again: later commands read
// those attributes to learn where the file ends.
#include "editor/commands.h"
#include "editor/conversions.h"

namespace he {

namespace {

constexpr int kAddressDigits = 11;

std::string AddressText(const Editor& ed, uint64_t address) {
  const std::string digits = ed.view.HexAddressMode == 1 ? HexText(address) : DecimalText(address);
  return RightText("0000000000" + digits, kAddressDigits);
}

std::string PageText(const Editor& ed) {
  std::string text;
  text.reserve(kPageLines * kScreenCols);
  for (int line = 0; line < kPageLines; ++line) {
    const std::string_view bytes =
        std::string_view(ed.view.PageBuffer).substr(line * kBytesPerLine, kBytesPerLine);
    text += ' ';
    text += AddressText(ed, ed.view.PagePosition + static_cast<uint64_t>(kBytesPerLine * line));
    text += "  ";
    for (unsigned char b : bytes) text += HexByte(b) + ' ';
    text += ' ';
    for (unsigned char b : bytes) text += ShownPageChar(b);
    text += ' ';
  }
  return text;
}

struct Walk {
  int row;
  int col;
};

// Reprints the digit cells of count bytes from the walk position on.
void DigitWalk(TextScreen& s, Walk& w, uint64_t count) {
  while (count > 0 && w.row <= kPageLastRow) {
    s.PlaceCursor(w.row, w.col);
    if (w.col == kFirstHexCol && count >= kBytesPerLine) {
      std::string piece;
      for (int i = 0; i < kBytesPerLine; ++i) {
        piece += static_cast<char>(s.ReadCellChar(w.row, HexCol(i)));
        piece += static_cast<char>(s.ReadCellChar(w.row, HexCol(i) + 1));
        piece += ' ';
      }
      s.PrintText(piece);
      count -= kBytesPerLine;
      ++w.row;
      continue;
    }
    s.PrintCellChar(w.row, w.col);
    s.PlaceCursor(w.row, w.col + 1);
    s.PrintCellChar(w.row, w.col + 1);
    --count;
    w.col += kCellsPerByte;
    if (w.col > kLastHexCol) {
      w.col = kFirstHexCol;
      ++w.row;
    }
  }
}

// Reprints the character cells of count bytes from the walk position on.
void CharWalk(TextScreen& s, Walk& w, uint64_t count) {
  while (count > 0 && w.row <= kPageLastRow) {
    s.PlaceCursor(w.row, w.col);
    if (w.col == kFirstCharCol && count >= kBytesPerLine) {
      std::string piece;
      for (int i = 0; i < kBytesPerLine; ++i)
        piece += static_cast<char>(s.ReadCellChar(w.row, CharCol(i)));
      s.PrintText(piece);
      count -= kBytesPerLine;
      ++w.row;
      continue;
    }
    s.PrintCellChar(w.row, w.col);
    --count;
    if (++w.col > kLastCharCol) {
      w.col = kFirstCharCol;
      ++w.row;
    }
  }
}

}  // namespace

void RenderPage(Editor& ed) {
  TextScreen& s = ed.screen;
  const uint64_t length = ed.files.FileLength(kEditedFile);
  s.PlaceCursor(kPageFirstRow, 1);
  s.SetColours(ed.view.PagePosition < length ? kLightGrey : kDarkGrey);
  s.PrintText(PageText(ed));

  const bool straddles = ed.view.PagePosition < length && length - ed.view.PagePosition < kPageSize;
  if (!straddles) return;
  const uint64_t in_file = length - ed.view.PagePosition;
  const uint64_t beyond = kPageSize - in_file;
  Walk digits{kPageFirstRow, kFirstHexCol};
  s.SetColours(kLightGrey);
  DigitWalk(s, digits, in_file);
  s.SetColours(kDarkGrey);
  DigitWalk(s, digits, beyond);
  Walk chars{kPageFirstRow, kFirstCharCol};
  s.SetColours(kLightGrey);
  CharWalk(s, chars, in_file);
  s.SetColours(kDarkGrey);
  CharWalk(s, chars, beyond);
  s.SetColours(kLightGrey);
}

}  // namespace he
