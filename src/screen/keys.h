// Key strings as the program compares them: one byte, or 255 + extended code.
#pragma once

#include <string>

namespace he::keys {

inline constexpr char kExtended = '\xff';

inline std::string Extended(int code) {
  return std::string{kExtended, static_cast<char>(code)};
}

// Extended codes (IBM PC BIOS convention).
enum Code : int {
  kF1 = 59,
  kF2 = 60,
  kF3 = 61,
  kF4 = 62,
  kF9 = 67,
  kF10 = 68,
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kInsert = 82,
  kDelete = 83,
  // A typed character the code page has no byte for: no command, and edit
  // mode cannot put it in a cell; answers keep its UTF-8 bytes.
  kCharWithoutGlyph = 0,
};

// The keys by the names on the keyboard, as the commands compare them.
// NOLINTBEGIN(readability-identifier-naming)
inline const std::string F1 = Extended(kF1);
inline const std::string F2 = Extended(kF2);
inline const std::string F3 = Extended(kF3);
inline const std::string F9 = Extended(kF9);
inline const std::string F10 = Extended(kF10);
inline const std::string Home = Extended(kHome);
inline const std::string Up = Extended(kUp);
inline const std::string PgUp = Extended(kPgUp);
inline const std::string Left = Extended(kLeft);
inline const std::string Right = Extended(kRight);
inline const std::string End = Extended(kEnd);
inline const std::string Down = Extended(kDown);
inline const std::string PgDn = Extended(kPgDn);
inline const std::string Delete = Extended(kDelete);
inline const std::string CharWithoutGlyph = Extended(kCharWithoutGlyph);

inline const std::string Enter = "\r";
inline const std::string Escape = "\x1b";
inline const std::string Tab = "\t";
inline const std::string Backspace = "\b";
// Ctrl+Z: suspends from the page view; elsewhere the byte 26 it types.
inline const std::string CtrlZ = "\x1a";
// NOLINTEND(readability-identifier-naming)

}  // namespace he::keys
