// Conversions between numbers and text, and the 1-based text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace he {

std::string HexText(uint64_t value);
std::string DecimalText(uint64_t value);
// "&h"/"&o"/"&b" prefixes read as signed 64-bit; otherwise a C-locale decimal
// with D as exponent letter; 0 when nothing can be read.
double ParseNumber(std::string_view text);
std::string UpperCase(std::string_view text);
std::string Blanks(int64_t count);

// The last characters of a text.
std::string RightText(std::string_view text, int64_t length);

// Two upper-case hex digits of a byte (the last two of HexText(b + 256)).
std::string HexByte(uint8_t b);

// Rounds half to even. Values that a position or count cannot hold (negative,
// 2^63 or more, not a number) report false.
bool RoundToUnsigned(double value, uint64_t& out);

// A typed number as the prompts read it: a whole number (hexadecimal after a
// prefix, or decimal digits without point or exponent) exactly, up to
// 2^64 - 1 with its sign; anything else only as ParseNumber's double, which
// cannot hold every address above 2^53.
struct TypedNumber {
  bool whole = false;
  bool negative = false;   // when whole
  uint64_t magnitude = 0;  // when whole
  double value = 0;        // ParseNumber's reading, always
};
TypedNumber ParseTypedNumber(std::string_view text);
// The position or count a typed number names, by the rules of the double's
// rounding: a whole number exactly, false when negative or 2^63 or more.
bool RoundToUnsigned(const TypedNumber& number, uint64_t& out);

}  // namespace he
