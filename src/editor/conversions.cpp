#include "editor/conversions.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>

namespace he {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Written from the end of a buffer: the page's drawing makes one for every
// byte it shows, and every F3 draws a page.
std::string HexText(uint64_t value) {
  char text[16];
  char* at = text + sizeof text;
  do {
    *--at = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return std::string(at, text + sizeof text);
}

std::string DecimalText(uint64_t value) {
  return std::to_string(value);
}

std::string HexByte(uint8_t b) {
  return {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

int PrefixBase(char letter) {
  switch (letter) {
    case 'h':
    case 'H':
      return 16;
    case 'o':
    case 'O':
      return 8;
    case 'b':
    case 'B':
      return 2;
    default:
      return 0;
  }
}

// Digits in base after "&h", "&o" or "&b", wrapped to 64 bits.
uint64_t PrefixedBits(std::string_view digits, int base) {
  uint64_t value = 0;
  for (char c : digits) {
    const int d = DigitValue(c);
    if (d >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

// The 64 bits read as signed, as sign and magnitude.
TypedNumber SignedReading(uint64_t bits) {
  const bool negative = static_cast<int64_t>(bits) < 0;
  return TypedNumber{.whole = true,
                     .negative = negative,
                     .magnitude = negative ? ~bits + 1 : bits,
                     .value = static_cast<double>(static_cast<int64_t>(bits))};
}

struct Prefixed {
  std::string_view digits;
  int base = 0;  // 0: no prefix
};

// "&h", "&o" or "&b" after the leading blanks.
Prefixed FindPrefix(std::string_view text) {
  if (text.size() >= 2 && text[0] == '&' && PrefixBase(text[1]) != 0)
    return {text.substr(2), PrefixBase(text[1])};
  return {};
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The longest prefix that is a decimal number: sign, digits, point, fraction,
// exponent (e, E, d or D); "" when there is none.
std::string DecimalPrefix(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) ++i;
  std::string number;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) number.push_back(t[i++]);
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) number.push_back(t[i++]), ++digits;
  if (i < t.size() && t[i] == '.') {
    number.push_back(t[i++]);
    while (i < t.size() && IsDigit(t[i])) number.push_back(t[i++]), ++digits;
  }
  if (digits == 0) return "";
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E' || t[i] == 'd' || t[i] == 'D')) {
    size_t j = i + 1;
    std::string exponent = "e";
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) exponent.push_back(t[j++]);
    size_t exp_digits = 0;
    while (j < t.size() && IsDigit(t[j])) exponent.push_back(t[j++]), ++exp_digits;
    if (exp_digits > 0) number += exponent;
  }
  return number;
}

// The decimal number as sign and digits, when it has neither point nor
// exponent and its digits fit 64 bits.
bool ReadWholeDecimal(std::string_view number, TypedNumber& out) {
  size_t i = 0;
  out.negative = number[0] == '-';
  if (number[0] == '-' || number[0] == '+') ++i;
  uint64_t magnitude = 0;
  for (; i < number.size(); ++i) {
    if (!IsDigit(number[i])) return false;
    const auto digit = static_cast<uint64_t>(number[i] - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  out.magnitude = magnitude;
  out.whole = true;
  return true;
}

double DecimalValue(const std::string& number) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(number.c_str(), nullptr, c_locale);
}

}  // namespace

TypedNumber ParseTypedNumber(std::string_view text) {
  text = WithoutLeadingBlanks(text);
  if (const Prefixed prefixed = FindPrefix(text); prefixed.base != 0)
    return SignedReading(PrefixedBits(prefixed.digits, prefixed.base));
  TypedNumber out;
  const std::string number = DecimalPrefix(text);
  if (number.empty()) return out;
  out.value = DecimalValue(number);
  if (!ReadWholeDecimal(number, out)) out = TypedNumber{.value = out.value};
  return out;
}

double ParseNumber(std::string_view text) {
  return ParseTypedNumber(text).value;
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string Blanks(int64_t count) {
  return count > 0 ? std::string(static_cast<size_t>(count), ' ') : "";
}

std::string RightText(std::string_view text, int64_t length) {
  if (length <= 0) return "";
  const size_t n = std::min(text.size(), static_cast<size_t>(length));
  return std::string(text.substr(text.size() - n));
}

bool RoundToUnsigned(const TypedNumber& number, uint64_t& out) {
  if (!number.whole) return RoundToUnsigned(number.value, out);
  constexpr uint64_t kFirstRefused = uint64_t{1} << 63;
  // "-0" names 0, as the double reads it.
  const bool refused =
      (number.negative && number.magnitude != 0) || number.magnitude >= kFirstRefused;
  if (refused) return false;
  out = number.magnitude;
  return true;
}

bool RoundToUnsigned(double value, uint64_t& out) {
  if (std::isnan(value)) return false;
  const double rounded = std::nearbyint(value);  // the default mode rounds a half to even
  if (rounded < 0 || rounded >= 9223372036854775808.0) return false;
  out = static_cast<uint64_t>(rounded);
  return true;
}

}  // namespace he
