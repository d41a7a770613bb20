// The property the ParseNumber fuzz target checks, shared with the unit test
// that replays the committed corpus: ParseNumber never crashes, a value it
// rounds to a position is one, and its two readings agree with an independent
// reading of the same text; the exact reading of whole numbers agrees with
// strtoull and with the double.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/conversions.h"

namespace he::fuzz {

inline bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&h" + 1 to 16 hex digits.
inline bool IsHexEntry(const std::string& text) {
  if (text.size() < 3 || text.size() > 18 || text[0] != '&' || (text[1] != 'h' && text[1] != 'H'))
    return false;
  for (size_t i = 2; i < text.size(); ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

// 1 to 20 decimal digits and nothing else.
inline bool IsDigitEntry(const std::string& text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// "&h" + up to 16 hex digits: the value is the digits as signed 64 bits.
inline std::string CheckHexReading(const std::string& text) {
  if (!IsHexEntry(text)) return "";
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

// The 64 bits a whole reading stands for.
inline uint64_t TypedBits(const TypedNumber& n) {
  return n.negative ? ~n.magnitude + 1 : n.magnitude;
}

// "&h" + up to 16 hex digits, or up to 20 decimal digits that fit 64 bits:
// read exactly, as strtoull reads them.
inline std::string CheckExactReading(const std::string& text) {
  const bool hex = IsHexEntry(text);
  if (!hex && !IsDigitEntry(text)) return "";
  errno = 0;
  const uint64_t want = std::strtoull(text.c_str() + (hex ? 2 : 0), nullptr, hex ? 16 : 10);
  const TypedNumber n = ParseTypedNumber(text);
  if (errno == ERANGE) return n.whole ? "a number beyond 64 bits was read as whole" : "";
  return n.whole && TypedBits(n) == want ? "" : "whole reading differs from strtoull";
}

// A whole reading is the double's value, exactly where the double can hold
// it; and it names the same positions the double would, exactly.
inline std::string CheckTypedNumber(const std::string& text) {
  const TypedNumber n = ParseTypedNumber(text);
  if (n.value != ParseNumber(text) && !(std::isnan(n.value) && std::isnan(ParseNumber(text))))
    return "the typed number's double differs from ParseNumber";
  if (!n.whole) return "";
  const double magnitude = static_cast<double>(n.magnitude);
  if (n.value != (n.negative ? -magnitude : magnitude))
    return "whole reading differs from the double";
  uint64_t position = 0;
  const bool named = RoundToUnsigned(n, position);
  const bool fits = n.magnitude == 0 || (!n.negative && n.magnitude < (uint64_t{1} << 63));
  if (named != fits || (named && position != n.magnitude))
    return "a whole number names another position";
  return "";
}

// "" when the text reads as it must, else what went wrong.
inline std::string CheckNumberText(const std::string& text) {
  const double value = ParseNumber(text);
  uint64_t position = 0;
  if (RoundToUnsigned(value, position) && !(value > -1 && value < 9.3e18))
    return "a value outside the positions was rounded to one";
  for (const std::string& failed : {CheckHexReading(text), CheckDecimalReading(text),
                                    CheckExactReading(text), CheckTypedNumber(text)})
    if (!failed.empty()) return failed;
  return "";
}

}  // namespace he::fuzz
