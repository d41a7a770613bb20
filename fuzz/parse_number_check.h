// The property the ParseNumber fuzz target checks, shared with the unit test
// that replays the committed corpus: ParseNumber never crashes, a value it
// rounds to a position is one, and its two readings agree with an independent
// reading of the same text.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/conversions.h"

namespace he::fuzz {

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&h" + up to 16 hex digits: the value is the digits as signed 64 bits.
inline std::string CheckHexReading(const std::string& text) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '&' || (text[1] != 'h' && text[1] != 'H'))
    return "";
  for (size_t i = 2; i < text.size(); ++i)
    if (!IsHexDigit(text[i])) return "";
  const auto want =
      static_cast<double>(static_cast<int64_t>(std::strtoull(text.c_str() + 2, nullptr, 16)));
  return ParseNumber(text) == want ? "" : "hexadecimal reading differs from strtoull";
}

// Plain digits with an optional fraction: the value is what strtod reads.
inline std::string CheckDecimalReading(const std::string& text) {
  if (text.empty() || text.size() > 30) return "";
  int points = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c < '0' || c > '9') {
      return "";
    }
  }
  if (points > 1 || text == ".") return "";
  return ParseNumber(text) == std::strtod(text.c_str(), nullptr)
             ? ""
             : "decimal reading differs from strtod";
}

// "" when the text reads as it must, else what went wrong.
inline std::string CheckNumberText(const std::string& text) {
  const double value = ParseNumber(text);
  uint64_t position = 0;
  if (RoundToUnsigned(value, position) && !(value > -1 && value < 9.3e18))
    return "a value outside the positions was rounded to one";
  const std::string hex = CheckHexReading(text);
  return hex.empty() ? CheckDecimalReading(text) : hex;
}

}  // namespace he::fuzz
