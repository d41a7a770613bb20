#include "editor/conversions.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>

namespace he {

std::string HexText(uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return text;
}

std::string DecimalText(uint64_t value) {
  return std::to_string(value);
}

std::string HexByte(uint8_t b) {
  return HexText(b + 256u).substr(1);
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

// Digits in base after "&h", "&o" or "&b", wrapped to 64 bits and read as signed.
double ParsePrefixed(std::string_view digits, int base) {
  uint64_t value = 0;
  for (char c : digits) {
    const int d = DigitValue(c);
    if (d >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return static_cast<double>(static_cast<int64_t>(value));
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

}  // namespace

double ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  if (text.size() >= 2 && text[0] == '&' && PrefixBase(text[1]) != 0)
    return ParsePrefixed(text.substr(2), PrefixBase(text[1]));
  const std::string number = DecimalPrefix(text);
  if (number.empty()) return 0;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(number.c_str(), nullptr, c_locale);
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

std::string Mid(std::string_view text, int64_t start, int64_t length) {
  if (start < 1 || start > static_cast<int64_t>(text.size()) || length <= 0) return "";
  return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
}

std::string LeftText(std::string_view text, int64_t length) {
  return length <= 0 ? "" : std::string(text.substr(0, static_cast<size_t>(length)));
}

std::string RightText(std::string_view text, int64_t length) {
  if (length <= 0) return "";
  const size_t n = std::min(text.size(), static_cast<size_t>(length));
  return std::string(text.substr(text.size() - n));
}

int64_t FindText(std::string_view text, std::string_view what, int64_t start) {
  if (text.empty() || what.empty() || start < 1 || start > static_cast<int64_t>(text.size()))
    return 0;
  const size_t at = text.find(what, static_cast<size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<int64_t>(at) + 1;
}

uint8_t ByteAt(std::string_view text, int64_t position) {
  if (position < 1 || position > static_cast<int64_t>(text.size())) return 0;
  return static_cast<uint8_t>(text[static_cast<size_t>(position - 1)]);
}

bool RoundToUnsigned(double value, uint64_t& out) {
  if (std::isnan(value)) return false;
  const double rounded = std::nearbyint(value);  // the default mode rounds a half to even
  if (rounded < 0 || rounded >= 9223372036854775808.0) return false;
  out = static_cast<uint64_t>(rounded);
  return true;
}

}  // namespace he
