// The size of the screen and its 16 colours.
#pragma once

namespace he {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 43;

// Console colour numbers (the 16-colour PC text palette).
enum Colour : int {
  kBlack = 0,
  kBlue = 1,
  kGreen = 2,
  kCyan = 3,
  kRed = 4,
  kMagenta = 5,
  kBrown = 6,
  kLightGrey = 7,
  kDarkGrey = 8,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kLightMagenta = 13,
  kYellow = 14,
  kWhite = 15,
};

constexpr int Attr(int fg, int bg) {
  return fg + 16 * bg;
}

}  // namespace he
