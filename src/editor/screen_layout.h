// Where the editor puts things on the 80 x 43 screen: the page's rows and
// fields, the frame, the status area and the prompts. The one place that
// knows the page geometry: rendering, edit mode, the hit display and the
// write-back's check all ask it.
#pragma once

#include "screen/screen_map.h"

namespace he {

inline constexpr int kAttrInFile = Attr(kLightGrey, kBlue);    // 23
inline constexpr int kAttrBeyondEnd = Attr(kDarkGrey, kBlue);  // 24

inline constexpr int kTitleRow = 1;
inline constexpr int kFileNameRow = 2;
inline constexpr int kPageFirstRow = 4;
inline constexpr int kPageLastRow = 35;
inline constexpr int kPageLines = 32;
inline constexpr int kKeyBarTopRow = 37;
inline constexpr int kKeyBarBottomRow = 43;
inline constexpr int kSizeDecimalRow = 39;
inline constexpr int kSizeDecimalCol = 3;
inline constexpr int kSizeHexRow = 41;
inline constexpr int kSizeHexCol = 4;

inline constexpr int kStatusFirstRow = 39;
inline constexpr int kStatusLastRow = 41;
inline constexpr int kStatusCol = 26;
inline constexpr int kStatusWidth = 55;  // columns 26 to 80

inline constexpr int kPageSize = 512;
inline constexpr int kBytesPerLine = 16;
inline constexpr int kFirstHexCol = 15;  // high digit of byte 0 of a line
inline constexpr int kLastHexCol = 61;   // low digit of byte 15
inline constexpr int kCellsPerByte = 3;  // high digit, low digit, blank
inline constexpr int kLastByteHighCol = kLastHexCol - 1;
inline constexpr int kFirstCharCol = 64;
inline constexpr int kLastCharCol = 79;

// Cells of page offset k (0..511).
constexpr int PageRow(int k) {
  return kPageFirstRow + k / kBytesPerLine;
}
constexpr int HexCol(int k) {
  return kFirstHexCol + 3 * (k % kBytesPerLine);
}
constexpr int CharCol(int k) {
  return kFirstCharCol + k % kBytesPerLine;
}

// The character a byte shows in the page's character column: the five bytes
// that printing treats as controls show as blanks.
constexpr char ShownPageChar(unsigned char b) {
  return (b >= 7 && b <= 10) || b == 13 ? ' ' : static_cast<char>(b);
}

// Prompt places.
inline constexpr int kPromptRow = 40;
inline constexpr int kAddressPromptCol = 40;
inline constexpr int kWildcardPromptCol = 40;
inline constexpr int kSearchRow = 39;
inline constexpr int kSearchHintCol = 36;
inline constexpr int kProgressRow = 41;
// The status area's rows around the message row: what the history had to
// forget above it, what a change or an undo did below it.
inline constexpr int kHistoryRow = 39;
inline constexpr int kDoneRow = 41;

}  // namespace he
