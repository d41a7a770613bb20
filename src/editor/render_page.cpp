// Draws PageBuffer as a hex dump and shades the bytes beyond the end of the
// file by reading cells back and printing them again: later commands read
// those attributes to learn where the file ends.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "editor/commands.h"

namespace he {

namespace {

constexpr int kAddressDigits = 11;
constexpr int kHexBase = 16;
constexpr int kDecimalBase = 10;
constexpr int kBitsPerHexDigit = 4;
constexpr char kDigits[] = "0123456789ABCDEF";

// Where each field of a line of the page text begins (0-based): a blank, the
// address, two blanks, the digit pairs each followed by a blank, a blank, the
// characters and a last blank.
constexpr int kAddressAt = 1;
constexpr int kPairsAt = kFirstHexCol - 1;
constexpr int kCharsAt = kFirstCharCol - 1;

using PageText = std::array<char, static_cast<size_t>(kPageLines) * kScreenCols>;
using Line = std::span<char, kScreenCols>;

struct ShownByte {
  char high;
  char low;
  char shown;  // in the character field
};

// Every byte's two digits and its character, looked up rather than worked out
// for each of the page's 512 bytes after every key.
constexpr std::array<ShownByte, 256> kShownBytes = [] {
  std::array<ShownByte, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[static_cast<size_t>(b)] = {kDigits[b >> kBitsPerHexDigit], kDigits[b % kHexBase],
                                     ShownPageChar(static_cast<unsigned char>(b))};
  return table;
}();

// The last 11 digits of the address, with leading zeros. The base is a
// constant of each loop, so no digit costs a division.
void PutAddress(Line line, uint64_t address, bool hex) {
  char* digits = line.data() + kAddressAt;
  if (hex) {
    for (int i = kAddressDigits - 1; i >= 0; --i, address >>= kBitsPerHexDigit)
      digits[i] = kDigits[address % kHexBase];
  } else {
    for (int i = kAddressDigits - 1; i >= 0; --i, address /= kDecimalBase)
      digits[i] = kDigits[address % kDecimalBase];
  }
}

void PutBytes(Line line, const unsigned char* bytes) {
  constexpr auto kPairs = static_cast<size_t>(kPairsAt);
  constexpr auto kChars = static_cast<size_t>(kCharsAt);
  constexpr auto kStep = static_cast<size_t>(kCellsPerByte);
  for (size_t i = 0; i < static_cast<size_t>(kBytesPerLine); ++i) {
    const ShownByte& b = kShownBytes[bytes[i]];
    line[kPairs + kStep * i] = b.high;
    line[kPairs + kStep * i + 1] = b.low;
    line[kChars + i] = b.shown;
  }
}

// The 32 lines of 80 characters, without a byte that printing would obey.
void BuildPageText(const Editor& ed, PageText& text) {
  text.fill(' ');
  std::array<unsigned char, kPageSize> page{};  // zeros past a buffer cut short
  std::memcpy(page.data(), ed.view.PageBuffer.data(),
              std::min(page.size(), ed.view.PageBuffer.size()));
  const unsigned char* bytes = page.data();
  const bool hex = ed.view.HexAddressMode == 1;
  for (int line = 0; line < kPageLines; ++line) {
    const Line cells(text.data() + static_cast<size_t>(line) * kScreenCols, kScreenCols);
    PutAddress(cells, ed.view.PagePosition + static_cast<uint64_t>(kBytesPerLine * line), hex);
    PutBytes(cells, bytes + static_cast<size_t>(kBytesPerLine * line));
  }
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
      std::array<char, kBytesPerLine * kCellsPerByte> piece{};
      for (int i = 0; i < kBytesPerLine; ++i) {
        const size_t at = static_cast<size_t>(kCellsPerByte) * static_cast<size_t>(i);
        piece[at] = static_cast<char>(s.ReadCellChar(w.row, HexCol(i)));
        piece[at + 1] = static_cast<char>(s.ReadCellChar(w.row, HexCol(i) + 1));
        piece[at + 2] = ' ';
      }
      s.PrintText(std::string_view(piece.data(), piece.size()));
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
      std::array<char, kBytesPerLine> piece{};
      for (int i = 0; i < kBytesPerLine; ++i)
        piece[static_cast<size_t>(i)] = static_cast<char>(s.ReadCellChar(w.row, CharCol(i)));
      s.PrintText(std::string_view(piece.data(), piece.size()));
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
  RenderPage(ed, ed.files.FileLength(kEditedFile));
}

void RenderPage(Editor& ed, uint64_t length) {
  TextScreen& s = ed.screen;
  s.PlaceCursor(kPageFirstRow, 1);
  s.SetColours(ed.view.PagePosition < length ? kLightGrey : kDarkGrey);
  PageText text;
  BuildPageText(ed, text);
  // The text holds no byte that printing obeys, so every byte fills a cell
  // as a print of it would.
  s.PrintCells(std::string_view(text.data(), text.size()));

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
